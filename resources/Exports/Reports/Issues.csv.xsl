<?xml version="1.0" encoding="UTF-8"?>
<!-- Every issue location of every page as comma-separated values (RFC 4180):
     a header row, then one row per location, lines ended by CR LF. -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:my="urn:zentrope:xslt:my"
    exclude-result-prefixes="my">

<my:ui>
  <my:label>Issues (CSV)</my:label>
  <my:help>Saves every issue location of every page as comma-separated values for a spreadsheet.</my:help>
</my:ui>

<?qvxml-option value="saveXmlPageTitles"?>

<xsl:output method="text" encoding="UTF-8"/>

<xsl:key name="rule" match="/sitemap/rules/rule" use="@ruleid"/>

<xsl:variable name="eol" select="'&#13;&#10;'"/>

<xsl:template match="/">
  <xsl:text>URL,Title,Status,Rule,Priority,Line,Column,Description</xsl:text>
  <xsl:value-of select="$eol"/>
  <xsl:for-each select="/sitemap/page/descendant-or-self::page/issue/locations/location">
    <xsl:variable name="issue" select="../.."/>
    <xsl:variable name="page" select="../../.."/>
    <xsl:call-template name="field"><xsl:with-param name="value" select="$page/@uri"/></xsl:call-template>
    <xsl:text>,</xsl:text>
    <xsl:call-template name="field">
      <xsl:with-param name="value">
        <xsl:choose>
          <xsl:when test="$page/@full-title"><xsl:value-of select="$page/@full-title"/></xsl:when>
          <xsl:otherwise><xsl:value-of select="$page/@title"/></xsl:otherwise>
        </xsl:choose>
      </xsl:with-param>
    </xsl:call-template>
    <xsl:text>,</xsl:text>
    <xsl:call-template name="field"><xsl:with-param name="value" select="$page/@status"/></xsl:call-template>
    <xsl:text>,</xsl:text>
    <xsl:call-template name="field"><xsl:with-param name="value" select="$issue/@ruleid"/></xsl:call-template>
    <xsl:text>,</xsl:text>
    <xsl:call-template name="field"><xsl:with-param name="value" select="$issue/@priority"/></xsl:call-template>
    <xsl:text>,</xsl:text>
    <xsl:call-template name="field"><xsl:with-param name="value" select="@line"/></xsl:call-template>
    <xsl:text>,</xsl:text>
    <xsl:call-template name="field"><xsl:with-param name="value" select="@col"/></xsl:call-template>
    <xsl:text>,</xsl:text>
    <xsl:call-template name="field">
      <xsl:with-param name="value" select="normalize-space(key('rule', $issue/@ruleid)/desc)"/>
    </xsl:call-template>
    <xsl:value-of select="$eol"/>
  </xsl:for-each>
</xsl:template>

<!-- Every field quoted, its quotes doubled. -->
<xsl:template name="field">
  <xsl:param name="value"/>
  <xsl:text>"</xsl:text>
  <xsl:call-template name="double-quotes"><xsl:with-param name="text" select="string($value)"/></xsl:call-template>
  <xsl:text>"</xsl:text>
</xsl:template>

<xsl:template name="double-quotes">
  <xsl:param name="text"/>
  <xsl:choose>
    <xsl:when test="contains($text, '&quot;')">
      <xsl:value-of select="substring-before($text, '&quot;')"/>
      <xsl:text>""</xsl:text>
      <xsl:call-template name="double-quotes">
        <xsl:with-param name="text" select="substring-after($text, '&quot;')"/>
      </xsl:call-template>
    </xsl:when>
    <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
  </xsl:choose>
</xsl:template>

</xsl:stylesheet>
