<?xml version="1.0" encoding="UTF-8"?>
<!-- The issues of a check as a word-processing document: a heading, then one
     paragraph per issue. The result is a ZipPackage the engine writes as the
     document's ZIP file. -->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:my="urn:zentrope:xslt:my"
    xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    exclude-result-prefixes="my w">

<my:ui>
  <my:label>Report (Word document)</my:label>
  <my:help>Saves the issues of every page as a document for a word processor.</my:help>
</my:ui>

<?qvxml-option value="saveXmlPageTitles"?>

<xsl:output method="xml" encoding="UTF-8" indent="no"/>
<xsl:strip-space elements="*"/>

<xsl:key name="rule" match="/sitemap/rules/rule" use="@ruleid"/>

<xsl:template match="/">
  <ZipPackage>
    <File name="[Content_Types].xml"><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types></File>
    <Folder name="_rels">
      <File name=".rels"><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships></File>
    </Folder>
    <Folder name="word">
      <File name="document.xml"><w:document><w:body>
        <w:p>
          <w:pPr><w:jc w:val="left"/></w:pPr>
          <w:r><w:rPr><w:b/><w:sz w:val="32"/></w:rPr><w:t xml:space="preserve"><xsl:value-of select="concat('Site report: ', /sitemap/@name, ' (', /sitemap/@scandate, ')')"/></w:t></w:r>
        </w:p>
        <xsl:for-each select="/sitemap/page/descendant-or-self::page/issue">
          <xsl:variable name="page" select=".."/>
          <w:p>
            <w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve"><xsl:value-of select="concat(@ruleid, ' (priority ', @priority, ')')"/></w:t></w:r>
            <w:r><w:t xml:space="preserve"><xsl:value-of select="concat(' ', $page/@uri, ': ', normalize-space(key('rule', @ruleid)/desc))"/></w:t></w:r>
          </w:p>
        </xsl:for-each>
        <w:sectPr/>
      </w:body></w:document></File>
    </Folder>
  </ZipPackage>
</xsl:template>

</xsl:stylesheet>
