<?xml version="1.0" encoding="UTF-8"?>
<!-- The English text of the dashboards; another language is a copy of this
     file named Dashboard-<language>.xsl. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">

<xsl:variable name="txtLang" select="'en'"/>

<xsl:template name="txt">
  <xsl:param name="id"/>
  <xsl:param name="n" select="0"/>
  <xsl:choose>
    <xsl:when test="$id = 'report'">Site report</xsl:when>
    <xsl:when test="$id = 'nav'">Report sections</xsl:when>
    <xsl:when test="$id = 'key-'">Summary</xsl:when>
    <xsl:when test="$id = 'key-ALL'">All issues</xsl:when>
    <xsl:when test="$id = 'key-INV'">Inventory</xsl:when>
    <xsl:when test="$id = 'key-RUL'">Rules</xsl:when>
    <xsl:when test="$id = 'key-MAP'">Site map</xsl:when>
    <xsl:when test="$id = 'key-ERR'">Errors</xsl:when>
    <xsl:when test="$id = 'key-ACC'">Accessibility</xsl:when>
    <xsl:when test="$id = 'key-BUG'">Browser compatibility</xsl:when>
    <xsl:when test="$id = 'key-LEG'">Legal</xsl:when>
    <xsl:when test="$id = 'key-SEO'">Search engines</xsl:when>
    <xsl:when test="$id = 'key-W3C'">Standards</xsl:when>
    <xsl:when test="$id = 'key-USE'">Usability</xsl:when>
    <xsl:when test="$id = 'site'">Site</xsl:when>
    <xsl:when test="$id = 'scandate'">Checked on</xsl:when>
    <xsl:when test="$id = 'version'">Checker version</xsl:when>
    <xsl:when test="$id = 'created'">Report made on</xsl:when>
    <xsl:when test="$id = 'statistics'">Statistics</xsl:when>
    <xsl:when test="$id = 'name'">Name</xsl:when>
    <xsl:when test="$id = 'count'">Count</xsl:when>
    <xsl:when test="$id = 'nostats'">No statistics were recorded.</xsl:when>
    <xsl:when test="$id = 'benchmark'">Latest benchmark</xsl:when>
    <xsl:when test="$id = 'nobenchmark'">No benchmark has been recorded yet.</xsl:when>
    <xsl:when test="$id = 'pageswith'">Pages with issues</xsl:when>
    <xsl:when test="$id = 'pageschecked'">Pages checked</xsl:when>
    <xsl:when test="$id = 'byclass'">Issues by class</xsl:when>
    <xsl:when test="$id = 'class'">Class</xsl:when>
    <xsl:when test="$id = 'issues'">Issues</xsl:when>
    <xsl:when test="$id = 'pages'">Pages</xsl:when>
    <xsl:when test="$id = 'priority'">Priority</xsl:when>
    <xsl:when test="$id = 'rule'">Rule</xsl:when>
    <xsl:when test="$id = 'description'">Description</xsl:when>
    <xsl:when test="$id = 'locations'">Locations</xsl:when>
    <xsl:when test="$id = 'help'">Help</xsl:when>
    <xsl:when test="$id = 'references'">References</xsl:when>
    <xsl:when test="$id = 'title'">Title</xsl:when>
    <xsl:when test="$id = 'status'">Status</xsl:when>
    <xsl:when test="$id = 'type'">Type</xsl:when>
    <xsl:when test="$id = 'mimetype'">MIME type</xsl:when>
    <xsl:when test="$id = 'issuecount'">Issues</xsl:when>
    <xsl:when test="$id = 'line'">Line</xsl:when>
    <xsl:when test="$id = 'column'">column</xsl:when>
    <xsl:when test="$id = 'more'"><xsl:value-of select="$n"/> more</xsl:when>
    <xsl:when test="$id = 'viewall'">View all</xsl:when>
    <xsl:when test="$id = 'shown'">Shown here: <xsl:value-of select="$n"/></xsl:when>
    <xsl:when test="$id = 'noissues'">No issues were found.</xsl:when>
    <xsl:when test="$id = 'nopages'">No pages.</xsl:when>
    <xsl:when test="$id = 'norules'">No rule reported an issue.</xsl:when>
    <xsl:when test="$id = 'rules-classes'">Every rule belongs to one or more classes: ACC accessibility, ERR errors (broken links, pages that failed or were not checked), SEO search engines, USE usability, W3C standards (HTML and CSS validity); ALL counts every issue once.</xsl:when>
    <xsl:when test="$id = 'rules-priorities'">Priorities run from 1, the most urgent, to 5, the least.</xsl:when>
    <xsl:when test="$id = 'switchedoff'">This class of checks was switched off for this check.</xsl:when>
    <xsl:when test="$id = 'classrules'">Rules of this class</xsl:when>
    <xsl:when test="$id = 'classpages'">Pages with issues of this class</xsl:when>
    <xsl:when test="$id = 'mapintro'">Every checked page in site order.</xsl:when>
    <xsl:when test="$id = 'blocked'">Nothing was checked</xsl:when>
    <xsl:when test="$id = 'startaddress'">Start address</xsl:when>
    <xsl:when test="$id = 'why'">Why</xsl:when>
    <xsl:when test="$id = 'why-robots'">The start page is blocked by the site's robots.txt file or by the blocked-address settings, so no page of the site could be checked.</xsl:when>
    <xsl:when test="$id = 'why-other'">The start page could not be fetched, so no page of the site could be checked.</xsl:when>
    <xsl:when test="$id = 'itsissues'">Issues of the start page</xsl:when>
    <xsl:otherwise><xsl:value-of select="$id"/></xsl:otherwise>
  </xsl:choose>
</xsl:template>

</xsl:stylesheet>
