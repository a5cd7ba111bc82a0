<?xml version="1.0" encoding="UTF-8"?>
<!-- A site outline: every page in site order, nested, each with a box the
     size of a thumbnail. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

<?qvxml-option value="saveXmlPageTitles"?>
<?qvxml-option value="saveGraphics" directory="Report"?>

<xsl:output method="html" encoding="UTF-8" doctype-system="about:legacy-compat" indent="no"/>

<xsl:param name="cxThumb" select="60"/>
<xsl:param name="cyThumb" select="44"/>
<xsl:param name="noFollow" select="false()"/>
<xsl:param name="cssFont" select="''"/>

<xsl:template match="/">
  <html lang="en">
    <head>
      <title><xsl:value-of select="/sitemap/@name"/></title>
      <xsl:if test="$noFollow"><meta name="robots" content="nofollow"/></xsl:if>
      <link rel="stylesheet" href="Report/report.css"/>
    </head>
    <body style="{$cssFont}">
      <h1><xsl:value-of select="/sitemap/@name"/></h1>
      <div class="outline">
        <ul><xsl:apply-templates select="/sitemap/page"/></ul>
      </div>
    </body>
  </html>
</xsl:template>

<xsl:template match="page">
  <li>
    <span class="thumb" style="{concat('width:', $cxThumb, 'px;height:', $cyThumb, 'px')}"></span>
    <xsl:variable name="title">
      <xsl:choose>
        <xsl:when test="normalize-space(@full-title) != ''"><xsl:value-of select="@full-title"/></xsl:when>
        <xsl:when test="normalize-space(@title) != ''"><xsl:value-of select="@title"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="@uri"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="starts-with(@uri, 'http://') or starts-with(@uri, 'https://')">
        <a href="{@uri}"><xsl:value-of select="$title"/></a>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$title"/></xsl:otherwise>
    </xsl:choose>
    <xsl:if test="page">
      <ul><xsl:apply-templates select="page"/></ul>
    </xsl:if>
  </li>
</xsl:template>

</xsl:stylesheet>
