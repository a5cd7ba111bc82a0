<?xml version="1.0" encoding="UTF-8"?>
<!-- The frame of a view-source page, applied to the page's DOM ("doc"). The
     engine puts the numbered source lines, with the issues between them, in
     place of the source-code element. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" doctype-system="about:legacy-compat" indent="no"/>

  <xsl:param name="graphicsDirUrl" select="'Report/'"/>
  <xsl:param name="saveViewSource" select="false()"/>
  <xsl:param name="viewSourceType" select="''"/>

  <xsl:variable name="url" select="string(/doc/@qvx-fullurl)"/>

  <xsl:template match="/">
    <html lang="en">
      <head>
        <!-- The serialiser writes the UTF-8 meta element itself. -->
        <title>
          <xsl:choose>
            <xsl:when test="$viewSourceType = 'DOM'">DOM of </xsl:when>
            <xsl:otherwise>Source of </xsl:otherwise>
          </xsl:choose>
          <xsl:value-of select="$url"/>
        </title>
        <link rel="stylesheet" type="text/css" href="{$graphicsDirUrl}report.css"/>
      </head>
      <body class="view-source">
        <h1>
          <xsl:choose>
            <xsl:when test="$viewSourceType = 'DOM'">Rendered DOM of </xsl:when>
            <xsl:otherwise>Source of </xsl:otherwise>
          </xsl:choose>
          <xsl:value-of select="$url"/>
        </h1>
        <!-- The report's start page lies beside its graphics folder. -->
        <p class="back"><a href="{substring-before($graphicsDirUrl, 'Report/')}map.htm">Back to the report</a></p>
        <div class="source">
          <source-code></source-code>
        </div>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
