<?xml version="1.0" encoding="UTF-8"?>
<!-- One issue of a view-source page: a fragment that the engine writes into
     the page where the issue was found. Rule texts are markup: only a few
     harmless elements pass, anything else shows as its text. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" omit-xml-declaration="yes" indent="no"/>

  <xsl:param name="graphicsDirUrl" select="'Report/'"/>

  <xsl:template match="/issue">
    <div class="issue p{@priority}">
      <span class="label"><xsl:value-of select="location/@label"/></span>
      <xsl:text> </xsl:text>
      <span class="ruleid"><xsl:value-of select="@ruleid"/></span>
      <div class="desc"><xsl:apply-templates select="desc/node()" mode="markup"/></div>
      <xsl:for-each select="location/detail | detail">
        <div class="detail"><xsl:apply-templates select="node()" mode="markup"/></div>
      </xsl:for-each>
      <xsl:if test="help">
        <div class="help"><xsl:apply-templates select="help/node()" mode="markup"/></div>
      </xsl:if>
      <xsl:if test="categoryref">
        <ul class="references">
          <xsl:for-each select="categoryref">
            <li><xsl:call-template name="reference"/></li>
          </xsl:for-each>
        </ul>
      </xsl:if>
    </div>
  </xsl:template>

  <xsl:template name="reference">
    <xsl:variable name="href">
      <xsl:value-of select="@refurl"/>
      <xsl:if test="string(@refsection) != ''">#<xsl:value-of select="@refsection"/></xsl:if>
    </xsl:variable>
    <xsl:variable name="name">
      <xsl:choose>
        <xsl:when test="normalize-space(@refname) != ''"><xsl:value-of select="@refname"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="@refurl"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="safe">
      <xsl:call-template name="safe-href"><xsl:with-param name="href" select="string(@refurl)"/></xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$safe = 'yes' and string(@refurl) != ''"><a href="{$href}"><xsl:value-of select="$name"/></a></xsl:when>
      <xsl:otherwise><xsl:value-of select="$name"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- 'yes' for an http(s) address or one without a scheme. -->
  <xsl:template name="safe-href">
    <xsl:param name="href"/>
    <xsl:variable name="lower" select="translate($href, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')"/>
    <xsl:variable name="beforeSlash" select="substring-before(concat($href, '/'), '/')"/>
    <xsl:variable name="beforeQuery" select="substring-before(concat($beforeSlash, '?'), '?')"/>
    <xsl:variable name="beforeFragment" select="substring-before(concat($beforeQuery, '#'), '#')"/>
    <xsl:choose>
      <xsl:when test="starts-with($lower, 'http://') or starts-with($lower, 'https://')">yes</xsl:when>
      <xsl:when test="not(contains($beforeFragment, ':'))">yes</xsl:when>
      <xsl:otherwise>no</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template match="text()" mode="markup">
    <xsl:value-of select="."/>
  </xsl:template>

  <xsl:template match="code | em | strong | b | i | p | span | ul | ol | li" mode="markup">
    <xsl:element name="{local-name()}"><xsl:apply-templates mode="markup"/></xsl:element>
  </xsl:template>

  <xsl:template match="br" mode="markup">
    <br/>
  </xsl:template>

  <xsl:template match="a" mode="markup">
    <xsl:variable name="safe">
      <xsl:call-template name="safe-href"><xsl:with-param name="href" select="string(@href)"/></xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$safe = 'yes' and @href"><a href="{@href}"><xsl:apply-templates mode="markup"/></a></xsl:when>
      <xsl:otherwise><xsl:apply-templates mode="markup"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Any other element: its text only. -->
  <xsl:template match="*" mode="markup">
    <xsl:apply-templates mode="markup"/>
  </xsl:template>

  <xsl:template match="comment() | processing-instruction()" mode="markup"/>
</xsl:stylesheet>
