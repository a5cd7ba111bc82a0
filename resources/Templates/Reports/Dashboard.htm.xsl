<?xml version="1.0" encoding="UTF-8"?>
<!-- The error-map dashboards: one page per report key, made from the report
     data set. All visible text comes from the language include. -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:my="urn:zentrope:xslt:my"
    exclude-result-prefixes="my">

<?qvxml-option value="saveXmlPageTitles"?>
<?qvxml-option value="saveXmlMimeType"?>

<xsl:include href="Dashboard-en.xsl"/>

<xsl:output method="html" encoding="UTF-8" doctype-system="about:legacy-compat" indent="no"/>

<xsl:param name="mapCategory" select="''"/>
<xsl:param name="mapName" select="'map'"/>
<xsl:param name="mapExport" select="false()"/>
<xsl:param name="mapPageCount" select="1"/>
<xsl:param name="mapPageSize" select="9223372036854775807"/>
<xsl:param name="mapPageIndex" select="0"/>
<xsl:param name="saveViewSource" select="false()"/>
<xsl:param name="viewSourceDir" select="'res/'"/>
<xsl:param name="mapCurrentDateHuman" select="''"/>
<xsl:param name="mapCurrentDateIso8601" select="''"/>
<xsl:param name="mapActiveCategories" select="''"/>
<xsl:param name="mapMaxIssueCount" select="20"/>
<xsl:param name="mapMaxPageCount" select="0"/>

<xsl:key name="rule" match="/sitemap/rules/rule" use="@ruleid"/>
<xsl:key name="issuesByClass" match="page/issue" use="class/@classid"/>
<xsl:key name="pagesByClass" match="page" use="issue/class/@classid"/>

<!-- The checked site's pages (robots.txt left out), in site order. -->
<xsl:variable name="pages" select="/sitemap/page/descendant-or-self::page"/>
<xsl:variable name="active" select="concat(',', $mapActiveCategories, ',')"/>
<xsl:variable name="firstEntry" select="$mapPageIndex * $mapPageSize"/>
<xsl:variable name="lastEntry" select="($mapPageIndex + 1) * $mapPageSize"/>

<xsl:template match="/">
  <xsl:variable name="sectionName">
    <xsl:call-template name="key-label"><xsl:with-param name="key" select="$mapCategory"/></xsl:call-template>
  </xsl:variable>
  <html lang="{$txtLang}">
    <head>
      <title>
        <xsl:value-of select="$sectionName"/>
        <xsl:text> - </xsl:text>
        <xsl:value-of select="/sitemap/@name"/>
      </title>
      <meta name="viewport" content="width=device-width, initial-scale=1"/>
      <link rel="stylesheet" href="Report/report.css"/>
      <xsl:if test="$mapCategory = 'MAP'"><xsl:comment>QUORVANE META</xsl:comment></xsl:if>
    </head>
    <body>
      <header>
        <h1>
          <xsl:call-template name="txt"><xsl:with-param name="id" select="'report'"/></xsl:call-template>
          <xsl:text>: </xsl:text>
          <xsl:value-of select="/sitemap/@name"/>
        </h1>
        <xsl:call-template name="navigation"/>
      </header>
      <main>
        <h2><xsl:value-of select="$sectionName"/></h2>
        <xsl:choose>
          <xsl:when test="$mapCategory = ''"><xsl:call-template name="summary"/></xsl:when>
          <xsl:when test="$mapCategory = 'ALL'"><xsl:call-template name="all-issues"/></xsl:when>
          <xsl:when test="$mapCategory = 'INV'"><xsl:call-template name="inventory"/></xsl:when>
          <xsl:when test="$mapCategory = 'RUL'"><xsl:call-template name="rules"/></xsl:when>
          <xsl:when test="$mapCategory = 'MAP'"><xsl:call-template name="site-map"/></xsl:when>
          <xsl:otherwise><xsl:call-template name="rule-class"/></xsl:otherwise>
        </xsl:choose>
      </main>
      <footer>
        <p>
          <xsl:call-template name="txt"><xsl:with-param name="id" select="'version'"/></xsl:call-template>
          <xsl:text> </xsl:text>
          <xsl:value-of select="/sitemap/@version"/>
          <xsl:if test="$mapCurrentDateHuman != ''">
            <xsl:text> &#183; </xsl:text>
            <xsl:call-template name="txt"><xsl:with-param name="id" select="'created'"/></xsl:call-template>
            <xsl:text> </xsl:text>
            <xsl:value-of select="$mapCurrentDateHuman"/>
          </xsl:if>
        </p>
      </footer>
    </body>
  </html>
</xsl:template>

<!-- ===== Navigation ===================================================== -->

<xsl:template name="key-label">
  <xsl:param name="key"/>
  <xsl:call-template name="txt"><xsl:with-param name="id" select="concat('key-', $key)"/></xsl:call-template>
</xsl:template>

<xsl:template name="key-file">
  <xsl:param name="key"/>
  <xsl:choose>
    <xsl:when test="$key = ''"><xsl:value-of select="concat($mapName, '.htm')"/></xsl:when>
    <xsl:otherwise><xsl:value-of select="concat($mapName, '.', $key, '.htm')"/></xsl:otherwise>
  </xsl:choose>
</xsl:template>

<xsl:template name="navigation">
  <nav>
    <xsl:attribute name="aria-label">
      <xsl:call-template name="txt"><xsl:with-param name="id" select="'nav'"/></xsl:call-template>
    </xsl:attribute>
    <ul>
      <xsl:call-template name="nav-item"><xsl:with-param name="key" select="''"/></xsl:call-template>
      <xsl:call-template name="nav-items"><xsl:with-param name="list" select="$mapActiveCategories"/></xsl:call-template>
    </ul>
  </nav>
</xsl:template>

<xsl:template name="nav-items">
  <xsl:param name="list"/>
  <xsl:if test="$list != ''">
    <xsl:variable name="key">
      <xsl:choose>
        <xsl:when test="contains($list, ',')"><xsl:value-of select="substring-before($list, ',')"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$list"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="$key != ''">
      <xsl:call-template name="nav-item"><xsl:with-param name="key" select="$key"/></xsl:call-template>
    </xsl:if>
    <xsl:call-template name="nav-items"><xsl:with-param name="list" select="substring-after($list, ',')"/></xsl:call-template>
  </xsl:if>
</xsl:template>

<xsl:template name="nav-item">
  <xsl:param name="key"/>
  <li>
    <a>
      <xsl:attribute name="href">
        <xsl:call-template name="key-file"><xsl:with-param name="key" select="$key"/></xsl:call-template>
      </xsl:attribute>
      <xsl:if test="$key = $mapCategory"><xsl:attribute name="aria-current">page</xsl:attribute></xsl:if>
      <xsl:call-template name="key-label"><xsl:with-param name="key" select="$key"/></xsl:call-template>
    </a>
  </li>
</xsl:template>

<!-- A list cut to the current page shows how many it holds and links the
     complete list. -->
<xsl:template name="paging">
  <xsl:param name="total"/>
  <xsl:if test="$total &gt; $mapPageSize">
    <xsl:variable name="end">
      <xsl:choose>
        <xsl:when test="$lastEntry &lt; $total"><xsl:value-of select="format-number($lastEntry, '0')"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$total"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <p class="paging">
      <xsl:call-template name="txt">
        <xsl:with-param name="id" select="'shown'"/>
        <xsl:with-param name="n" select="concat(format-number($firstEntry + 1, '0'), '-', $end, ' / ', $total)"/>
      </xsl:call-template>
      <xsl:text> </xsl:text>
      <a href="{concat($mapName, '.', $mapCategory, '-viewall.htm')}">
        <xsl:call-template name="txt"><xsl:with-param name="id" select="'viewall'"/></xsl:call-template>
      </a>
    </p>
  </xsl:if>
</xsl:template>

<!-- ===== Summary (the start page) ====================================== -->

<xsl:template name="summary">
  <table>
    <tbody>
      <tr>
        <th scope="row"><xsl:call-template name="txt"><xsl:with-param name="id" select="'site'"/></xsl:call-template></th>
        <td><xsl:call-template name="page-link"><xsl:with-param name="page" select="/sitemap/page[1]"/></xsl:call-template></td>
      </tr>
      <tr>
        <th scope="row"><xsl:call-template name="txt"><xsl:with-param name="id" select="'scandate'"/></xsl:call-template></th>
        <td><xsl:value-of select="/sitemap/@scandate"/></td>
      </tr>
      <tr>
        <th scope="row"><xsl:call-template name="txt"><xsl:with-param name="id" select="'version'"/></xsl:call-template></th>
        <td><xsl:value-of select="/sitemap/@version"/></td>
      </tr>
      <tr>
        <th scope="row"><xsl:call-template name="txt"><xsl:with-param name="id" select="'pageschecked'"/></xsl:call-template></th>
        <td><xsl:value-of select="count($pages)"/></td>
      </tr>
      <tr>
        <th scope="row"><xsl:call-template name="txt"><xsl:with-param name="id" select="'pageswith'"/></xsl:call-template></th>
        <td><xsl:value-of select="count($pages[issue])"/></td>
      </tr>
    </tbody>
  </table>

  <h2><xsl:call-template name="txt"><xsl:with-param name="id" select="'byclass'"/></xsl:call-template></h2>
  <table>
    <thead>
      <tr>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'class'"/></xsl:call-template></th>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'issues'"/></xsl:call-template></th>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'pages'"/></xsl:call-template></th>
      </tr>
    </thead>
    <tbody>
      <xsl:for-each select="/sitemap/classes/class">
        <tr>
          <td>
            <a href="{concat($mapName, '.', @classid, '.htm')}">
              <xsl:call-template name="key-label"><xsl:with-param name="key" select="@classid"/></xsl:call-template>
            </a>
            <xsl:if test="not(contains($active, concat(',', @classid, ',')))">
              <xsl:text> </xsl:text>
              <span class="off"><xsl:call-template name="txt"><xsl:with-param name="id" select="'switchedoff'"/></xsl:call-template></span>
            </xsl:if>
          </td>
          <td><xsl:value-of select="count(key('issuesByClass', @classid))"/></td>
          <td><xsl:value-of select="count(key('pagesByClass', @classid))"/></td>
        </tr>
      </xsl:for-each>
    </tbody>
  </table>

  <h2><xsl:call-template name="txt"><xsl:with-param name="id" select="'statistics'"/></xsl:call-template></h2>
  <xsl:choose>
    <xsl:when test="/sitemap/stats/stat">
      <table>
        <thead>
          <tr>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'name'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'count'"/></xsl:call-template></th>
          </tr>
        </thead>
        <tbody>
          <xsl:for-each select="/sitemap/stats/stat">
            <tr><td><xsl:value-of select="@name"/></td><td><xsl:value-of select="@count"/></td></tr>
          </xsl:for-each>
        </tbody>
      </table>
    </xsl:when>
    <xsl:otherwise>
      <p class="note"><xsl:call-template name="txt"><xsl:with-param name="id" select="'nostats'"/></xsl:call-template></p>
    </xsl:otherwise>
  </xsl:choose>

  <h2><xsl:call-template name="txt"><xsl:with-param name="id" select="'benchmark'"/></xsl:call-template></h2>
  <xsl:variable name="latest" select="/sitemap/stats/benchmarks/recent/benchmark[last()]"/>
  <xsl:choose>
    <xsl:when test="$latest">
      <p>
        <xsl:value-of select="$latest/@label"/>
        <xsl:text>: </xsl:text>
        <xsl:value-of select="$latest/@pages"/>
        <xsl:text> </xsl:text>
        <xsl:call-template name="txt"><xsl:with-param name="id" select="'pages'"/></xsl:call-template>
      </p>
      <table>
        <thead>
          <tr>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'priority'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'pageswith'"/></xsl:call-template></th>
          </tr>
        </thead>
        <tbody>
          <xsl:for-each select="$latest/issues">
            <tr class="p{@maxpriority}"><td><xsl:value-of select="@maxpriority"/></td><td><xsl:value-of select="@pages"/></td></tr>
          </xsl:for-each>
        </tbody>
      </table>
    </xsl:when>
    <xsl:otherwise>
      <p class="note"><xsl:call-template name="txt"><xsl:with-param name="id" select="'nobenchmark'"/></xsl:call-template></p>
    </xsl:otherwise>
  </xsl:choose>
</xsl:template>

<!-- ===== All issues ===================================================== -->

<xsl:template name="all-issues">
  <xsl:variable name="withIssues" select="$pages[issue]"/>
  <xsl:call-template name="paging"><xsl:with-param name="total" select="count($withIssues)"/></xsl:call-template>
  <xsl:if test="not($withIssues)">
    <p class="note"><xsl:call-template name="txt"><xsl:with-param name="id" select="'noissues'"/></xsl:call-template></p>
  </xsl:if>
  <xsl:for-each select="$withIssues[position() &gt; $firstEntry and position() &lt;= $lastEntry]">
    <section>
      <h3><xsl:call-template name="page-link"><xsl:with-param name="page" select="."/></xsl:call-template></h3>
      <xsl:call-template name="issue-table"><xsl:with-param name="issues" select="issue"/></xsl:call-template>
    </section>
  </xsl:for-each>
</xsl:template>

<xsl:template name="issue-table">
  <xsl:param name="issues"/>
  <table>
    <thead>
      <tr>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'priority'"/></xsl:call-template></th>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'rule'"/></xsl:call-template></th>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'description'"/></xsl:call-template></th>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'locations'"/></xsl:call-template></th>
      </tr>
    </thead>
    <tbody>
      <xsl:for-each select="$issues[position() &lt;= $mapMaxIssueCount]">
        <tr class="p{@priority}">
          <td><xsl:value-of select="@priority"/></td>
          <td><xsl:value-of select="@ruleid"/></td>
          <td>
            <div><xsl:apply-templates select="key('rule', @ruleid)/desc/node()" mode="markup"/></div>
            <xsl:for-each select="detail">
              <div><xsl:apply-templates select="node()" mode="markup"/></div>
            </xsl:for-each>
          </td>
          <td><xsl:apply-templates select="locations/location" mode="location"/></td>
        </tr>
      </xsl:for-each>
    </tbody>
  </table>
  <xsl:if test="count($issues) &gt; $mapMaxIssueCount">
    <p class="more">
      <xsl:call-template name="txt">
        <xsl:with-param name="id" select="'more'"/>
        <xsl:with-param name="n" select="count($issues) - $mapMaxIssueCount"/>
      </xsl:call-template>
    </p>
  </xsl:if>
</xsl:template>

<!-- A location links its place in the page's view-source page when those
     are written; otherwise the desktop program finds it by its data. -->
<xsl:template match="location" mode="location">
  <xsl:variable name="pageid" select="../../../@pageid"/>
  <xsl:variable name="label">
    <xsl:call-template name="txt"><xsl:with-param name="id" select="'line'"/></xsl:call-template>
    <xsl:text> </xsl:text>
    <xsl:value-of select="@line"/>
    <xsl:text>, </xsl:text>
    <xsl:call-template name="txt"><xsl:with-param name="id" select="'column'"/></xsl:call-template>
    <xsl:text> </xsl:text>
    <xsl:value-of select="@col"/>
  </xsl:variable>
  <xsl:choose>
    <xsl:when test="$saveViewSource">
      <xsl:variable name="file">
        <xsl:choose>
          <xsl:when test="@type = 'dom'">.dom.htm</xsl:when>
          <xsl:otherwise>.view.htm</xsl:otherwise>
        </xsl:choose>
      </xsl:variable>
      <xsl:variable name="fragment">
        <xsl:if test="@line != 1"><xsl:value-of select="concat('#htm-l', @line, 'c', @col)"/></xsl:if>
      </xsl:variable>
      <a class="loc" href="{concat($viewSourceDir, $pageid, $file, $fragment)}"><xsl:value-of select="$label"/></a>
    </xsl:when>
    <xsl:otherwise>
      <span class="loc">
        <xsl:if test="not($mapExport)">
          <xsl:attribute name="data-pageid"><xsl:value-of select="$pageid"/></xsl:attribute>
          <xsl:attribute name="data-line"><xsl:value-of select="@line"/></xsl:attribute>
          <xsl:attribute name="data-col"><xsl:value-of select="@col"/></xsl:attribute>
        </xsl:if>
        <xsl:value-of select="$label"/>
      </span>
    </xsl:otherwise>
  </xsl:choose>
  <xsl:if test="normalize-space(.) != ''">
    <xsl:text> </xsl:text>
    <code><xsl:apply-templates select="node()" mode="markup"/></code>
  </xsl:if>
  <xsl:text> </xsl:text>
</xsl:template>

<!-- ===== Inventory ====================================================== -->

<xsl:template name="inventory">
  <xsl:call-template name="paging"><xsl:with-param name="total" select="count($pages)"/></xsl:call-template>
  <table>
    <thead>
      <tr>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'title'"/></xsl:call-template></th>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'status'"/></xsl:call-template></th>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'type'"/></xsl:call-template></th>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'mimetype'"/></xsl:call-template></th>
        <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'issuecount'"/></xsl:call-template></th>
      </tr>
    </thead>
    <tbody>
      <xsl:for-each select="$pages[position() &gt; $firstEntry and position() &lt;= $lastEntry]">
        <tr>
          <td><xsl:call-template name="page-link"><xsl:with-param name="page" select="."/></xsl:call-template></td>
          <td><xsl:value-of select="@status"/></td>
          <td><xsl:value-of select="@inv-type"/></td>
          <td><xsl:value-of select="@mime-type"/></td>
          <td><xsl:value-of select="count(issue)"/></td>
        </tr>
      </xsl:for-each>
    </tbody>
  </table>
</xsl:template>

<!-- ===== Rules ========================================================== -->

<xsl:template name="rules">
  <p class="key"><xsl:call-template name="txt"><xsl:with-param name="id" select="'rules-classes'"/></xsl:call-template></p>
  <p class="key"><xsl:call-template name="txt"><xsl:with-param name="id" select="'rules-priorities'"/></xsl:call-template></p>
  <xsl:choose>
    <xsl:when test="/sitemap/rules/rule">
      <table>
        <thead>
          <tr>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'priority'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'rule'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'issuecount'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'description'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'help'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'references'"/></xsl:call-template></th>
          </tr>
        </thead>
        <tbody>
          <xsl:apply-templates select="/sitemap/rules/rule" mode="rule-row"/>
        </tbody>
      </table>
    </xsl:when>
    <xsl:otherwise>
      <p class="note"><xsl:call-template name="txt"><xsl:with-param name="id" select="'norules'"/></xsl:call-template></p>
    </xsl:otherwise>
  </xsl:choose>
</xsl:template>

<xsl:template match="rule" mode="rule-row">
  <tr class="p{@priority}">
    <td><xsl:value-of select="@priority"/></td>
    <td><xsl:value-of select="@ruleid"/></td>
    <td><xsl:value-of select="@issuecount"/></td>
    <td><div><xsl:apply-templates select="desc/node()" mode="markup"/></div></td>
    <td><div><xsl:apply-templates select="help/node()" mode="markup"/></div></td>
    <td><xsl:apply-templates select="categoryref" mode="reference"/></td>
  </tr>
</xsl:template>

<xsl:template match="categoryref" mode="reference">
  <xsl:variable name="target">
    <xsl:value-of select="@refurl"/>
    <xsl:if test="@refsect != ''"><xsl:value-of select="concat('#', @refsect)"/></xsl:if>
  </xsl:variable>
  <div>
    <xsl:choose>
      <xsl:when test="starts-with(@refurl, 'http://') or starts-with(@refurl, 'https://')">
        <a href="{$target}"><xsl:value-of select="@refname"/></a>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="@refname"/></xsl:otherwise>
    </xsl:choose>
  </div>
</xsl:template>

<!-- ===== One rule class ================================================= -->

<xsl:template name="rule-class">
  <xsl:if test="not(contains($active, concat(',', $mapCategory, ',')))">
    <p class="off"><xsl:call-template name="txt"><xsl:with-param name="id" select="'switchedoff'"/></xsl:call-template></p>
  </xsl:if>
  <h3><xsl:call-template name="txt"><xsl:with-param name="id" select="'classrules'"/></xsl:call-template></h3>
  <xsl:variable name="classRules" select="/sitemap/rules/rule[categoryref/@classid = $mapCategory]"/>
  <xsl:choose>
    <xsl:when test="$classRules">
      <table>
        <thead>
          <tr>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'priority'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'rule'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'issuecount'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'description'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'help'"/></xsl:call-template></th>
            <th><xsl:call-template name="txt"><xsl:with-param name="id" select="'references'"/></xsl:call-template></th>
          </tr>
        </thead>
        <tbody>
          <xsl:apply-templates select="$classRules" mode="rule-row"/>
        </tbody>
      </table>
    </xsl:when>
    <xsl:otherwise>
      <p class="note"><xsl:call-template name="txt"><xsl:with-param name="id" select="'norules'"/></xsl:call-template></p>
    </xsl:otherwise>
  </xsl:choose>
  <h3><xsl:call-template name="txt"><xsl:with-param name="id" select="'classpages'"/></xsl:call-template></h3>
  <xsl:variable name="classPages" select="key('pagesByClass', $mapCategory)"/>
  <xsl:if test="not($classPages)">
    <p class="note"><xsl:call-template name="txt"><xsl:with-param name="id" select="'noissues'"/></xsl:call-template></p>
  </xsl:if>
  <xsl:for-each select="$classPages">
    <section>
      <h4><xsl:call-template name="page-link"><xsl:with-param name="page" select="."/></xsl:call-template></h4>
      <xsl:call-template name="issue-table"><xsl:with-param name="issues" select="issue[class/@classid = $mapCategory]"/></xsl:call-template>
    </section>
  </xsl:for-each>
</xsl:template>

<!-- ===== Site map ======================================================= -->

<xsl:template name="site-map">
  <p class="note"><xsl:call-template name="txt"><xsl:with-param name="id" select="'mapintro'"/></xsl:call-template></p>
  <xsl:comment>QUORVANE MAP</xsl:comment>
  <ul class="outline">
    <xsl:apply-templates select="/sitemap/page" mode="outline"/>
  </ul>
</xsl:template>

<xsl:template match="page" mode="outline">
  <li>
    <xsl:call-template name="page-link"><xsl:with-param name="page" select="."/></xsl:call-template>
    <xsl:if test="page">
      <ul><xsl:apply-templates select="page" mode="outline"/></ul>
    </xsl:if>
  </li>
</xsl:template>

<!-- ===== Shared pieces ================================================== -->

<!-- The page's title, linked to the page when its address is a web address. -->
<xsl:template name="page-link">
  <xsl:param name="page"/>
  <xsl:variable name="title">
    <xsl:choose>
      <xsl:when test="normalize-space($page/@full-title) != ''"><xsl:value-of select="$page/@full-title"/></xsl:when>
      <xsl:when test="normalize-space($page/@title) != ''"><xsl:value-of select="$page/@title"/></xsl:when>
      <xsl:otherwise><xsl:value-of select="$page/@uri"/></xsl:otherwise>
    </xsl:choose>
  </xsl:variable>
  <xsl:choose>
    <xsl:when test="starts-with($page/@uri, 'http://') or starts-with($page/@uri, 'https://')">
      <a href="{$page/@uri}"><xsl:value-of select="$title"/></a>
    </xsl:when>
    <xsl:otherwise><xsl:value-of select="$title"/></xsl:otherwise>
  </xsl:choose>
</xsl:template>

<!-- Markup from rules and issues: a few harmless elements stay, anything
     else shows as its text. -->
<xsl:template match="*" mode="markup">
  <xsl:value-of select="."/>
</xsl:template>

<xsl:template match="code | em | strong | b | i | span | li" mode="markup">
  <xsl:element name="{local-name()}"><xsl:apply-templates select="node()" mode="markup"/></xsl:element>
</xsl:template>

<!-- Block elements only where a browser keeps them as written. -->
<xsl:template match="p[not(ancestor::p | ancestor::code | ancestor::span | ancestor::a | ancestor::em | ancestor::strong | ancestor::b | ancestor::i) and not(.//p | .//ul | .//ol)] | ul[not(ancestor::p | ancestor::code | ancestor::span | ancestor::a)] | ol[not(ancestor::p | ancestor::code | ancestor::span | ancestor::a)]" mode="markup">
  <xsl:element name="{local-name()}"><xsl:apply-templates select="node()" mode="markup"/></xsl:element>
</xsl:template>

<xsl:template match="br" mode="markup"><br/></xsl:template>

<xsl:template match="a[not(ancestor::a) and (starts-with(@href, 'http://') or starts-with(@href, 'https://') or (@href != '' and not(contains(@href, ':'))))]" mode="markup">
  <a href="{@href}"><xsl:apply-templates select="node()" mode="markup"/></a>
</xsl:template>

<xsl:template match="a" mode="markup">
  <xsl:apply-templates select="node()" mode="markup"/>
</xsl:template>

<xsl:template match="text()" mode="markup">
  <xsl:value-of select="."/>
</xsl:template>

</xsl:stylesheet>
