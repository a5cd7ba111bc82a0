<?xml version="1.0" encoding="UTF-8"?>
<!-- The one page of a check whose start page was blocked: what was asked
     for and why nothing was checked. -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:my="urn:zentrope:xslt:my"
    exclude-result-prefixes="my">

<?qvxml-option value="saveXmlPageTitles"?>

<xsl:include href="Reports/Dashboard-en.xsl"/>

<xsl:output method="html" encoding="UTF-8" doctype-system="about:legacy-compat" indent="no"/>

<xsl:param name="mapCurrentDateHuman" select="''"/>

<xsl:key name="rule" match="/sitemap/rules/rule" use="@ruleid"/>

<xsl:variable name="start" select="/sitemap/page[1]"/>

<xsl:template match="/">
  <html lang="{$txtLang}">
    <head>
      <title>
        <xsl:call-template name="txt"><xsl:with-param name="id" select="'blocked'"/></xsl:call-template>
        <xsl:text> - </xsl:text>
        <xsl:value-of select="/sitemap/@name"/>
      </title>
      <link rel="stylesheet" href="Report/report.css"/>
    </head>
    <body>
      <header>
        <h1>
          <xsl:call-template name="txt"><xsl:with-param name="id" select="'blocked'"/></xsl:call-template>
        </h1>
      </header>
      <main>
        <table>
          <tbody>
            <tr>
              <th scope="row"><xsl:call-template name="txt"><xsl:with-param name="id" select="'site'"/></xsl:call-template></th>
              <td><xsl:value-of select="/sitemap/@name"/></td>
            </tr>
            <tr>
              <th scope="row"><xsl:call-template name="txt"><xsl:with-param name="id" select="'startaddress'"/></xsl:call-template></th>
              <td>
                <xsl:choose>
                  <xsl:when test="starts-with($start/@uri, 'http://') or starts-with($start/@uri, 'https://')">
                    <a href="{$start/@uri}"><xsl:value-of select="$start/@uri"/></a>
                  </xsl:when>
                  <xsl:otherwise><xsl:value-of select="$start/@uri"/></xsl:otherwise>
                </xsl:choose>
              </td>
            </tr>
            <tr>
              <th scope="row"><xsl:call-template name="txt"><xsl:with-param name="id" select="'status'"/></xsl:call-template></th>
              <td>
                <xsl:value-of select="$start/@status"/>
                <!-- A failed or blocked page's title is its status text. -->
                <xsl:if test="not($start/@status &gt;= 200 and $start/@status &lt; 400) and string($start/@full-title) != ''">
                  <xsl:text> </xsl:text>
                  <xsl:value-of select="$start/@full-title"/>
                </xsl:if>
              </td>
            </tr>
            <tr>
              <th scope="row"><xsl:call-template name="txt"><xsl:with-param name="id" select="'scandate'"/></xsl:call-template></th>
              <td><xsl:value-of select="/sitemap/@scandate"/></td>
            </tr>
          </tbody>
        </table>
        <h2><xsl:call-template name="txt"><xsl:with-param name="id" select="'why'"/></xsl:call-template></h2>
        <p class="why">
          <xsl:choose>
            <xsl:when test="$start/@status = 1004">
              <xsl:call-template name="txt"><xsl:with-param name="id" select="'why-robots'"/></xsl:call-template>
            </xsl:when>
            <xsl:otherwise>
              <xsl:call-template name="txt"><xsl:with-param name="id" select="'why-other'"/></xsl:call-template>
            </xsl:otherwise>
          </xsl:choose>
        </p>
        <xsl:if test="$start/issue">
          <h2><xsl:call-template name="txt"><xsl:with-param name="id" select="'itsissues'"/></xsl:call-template></h2>
          <table>
            <thead>
              <tr>
                <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'priority'"/></xsl:call-template></th>
                <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'rule'"/></xsl:call-template></th>
                <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'description'"/></xsl:call-template></th>
              </tr>
            </thead>
            <tbody>
              <xsl:for-each select="$start/issue">
                <tr class="p{@priority}">
                  <td><xsl:value-of select="@priority"/></td>
                  <td><xsl:value-of select="@ruleid"/></td>
                  <td>
                    <div><xsl:apply-templates select="key('rule', @ruleid)/desc/node()" mode="markup"/></div>
                    <xsl:for-each select="detail">
                      <div><xsl:apply-templates select="node()" mode="markup"/></div>
                    </xsl:for-each>
                  </td>
                </tr>
              </xsl:for-each>
            </tbody>
          </table>
        </xsl:if>
      </main>
      <footer>
        <p>
          <xsl:call-template name="txt"><xsl:with-param name="id" select="'version'"/></xsl:call-template>
          <xsl:text> </xsl:text>
          <xsl:value-of select="/sitemap/@version"/>
        </p>
      </footer>
    </body>
  </html>
</xsl:template>

<!-- Markup from rules and issues: inline elements stay, anything else shows
     as its text. -->
<xsl:template match="*" mode="markup">
  <xsl:value-of select="."/>
</xsl:template>

<xsl:template match="code | em | strong | b | i | span" mode="markup">
  <xsl:element name="{local-name()}"><xsl:apply-templates select="node()" mode="markup"/></xsl:element>
</xsl:template>

<xsl:template match="br" mode="markup"><br/></xsl:template>

<xsl:template match="a[not(ancestor::a) and (starts-with(@href, 'http://') or starts-with(@href, 'https://'))]" mode="markup">
  <a href="{@href}"><xsl:apply-templates select="node()" mode="markup"/></a>
</xsl:template>

<xsl:template match="a" mode="markup">
  <xsl:apply-templates select="node()" mode="markup"/>
</xsl:template>

<xsl:template match="text()" mode="markup">
  <xsl:value-of select="."/>
</xsl:template>

</xsl:stylesheet>
