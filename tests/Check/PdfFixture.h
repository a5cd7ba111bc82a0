// PDF files written by the tests themselves with qpdf: an empty document,
// pages with literal content streams, objects parsed from PDF syntax, and a
// writer that keeps stream data as given (so compressed bombs stay small)
// and can encrypt with RC4 or AES.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Check/PdfLibrary.h"

namespace pdftest {

// Raw deflate of `data`, zlib-wrapped as FlateDecode wants it.
inline std::string Deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 9) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

enum class Encryption { kNone, kRc4NoAccessibility, kAes256 };

class CPdfBuilder {
public:
    CPdfBuilder() {
        m_pdf.emptyPDF();
        m_pdf.setSuppressWarnings(true);
    }

    QPDF& Pdf() { return m_pdf; }
    QPDFObjectHandle Catalog() { return m_pdf.getRoot(); }

    // An object parsed from PDF syntax; indirect when asked.
    QPDFObjectHandle Parse(const std::string& syntax, bool indirect = false) {
        QPDFObjectHandle object = QPDFObjectHandle::parse(&m_pdf, syntax);
        return indirect ? m_pdf.makeIndirectObject(object) : object;
    }

    // A stream holding `data` as stored, with the filter given in PDF syntax.
    QPDFObjectHandle Stream(const std::string& data, const std::string& filter = "null",
                            const std::string& dict = "<< >>") {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&m_pdf);
        QPDFObjectHandle streamDict = Parse(dict);
        for (const std::string& key : streamDict.getKeys()) stream.getDict().replaceKey(key, streamDict.getKey(key));
        stream.replaceStreamData(data, Parse(filter), QPDFObjectHandle::newNull());
        return stream;
    }

    // A page whose content stream is `content`; `resources` in PDF syntax.
    QPDFObjectHandle AddPage(const std::string& content, const std::string& resources = "<< >>") {
        return AddPageWithStream(Stream(content), resources);
    }

    QPDFObjectHandle AddPageWithStream(QPDFObjectHandle contents, const std::string& resources = "<< >>") {
        QPDFObjectHandle page =
            m_pdf.makeIndirectObject(Parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        page.replaceKey("/Resources", Parse(resources));
        page.replaceKey("/Contents", contents);
        m_pdf.addPage(page, false);
        return page;
    }

    void SetInfo(const std::string& syntax) { m_pdf.getTrailer().replaceKey("/Info", Parse(syntax, true)); }

    void Write(const std::string& path, Encryption encryption = Encryption::kNone) {
        QPDFWriter writer(m_pdf, path.c_str());
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.setStaticID(true);
        if (encryption == Encryption::kRc4NoAccessibility)
            writer.setR3EncryptionParametersInsecure("", "owner", false, true, true, true, true, true, qpdf_r3p_full);
        else if (encryption == Encryption::kAes256)
            writer.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
        writer.write();
    }

private:
    QPDF m_pdf;
};

}  // namespace pdftest
