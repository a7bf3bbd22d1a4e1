// inspectReport.cpp: the inspector's summary of a parsed job (job settings, then
// one line per page) and the same content as JSON.
#include <cstdio>

#include "inspectCore.h"

namespace krova::inspect {
namespace {

// Turns a parsed job into report text, either lines for a reader or one JSON object. Summary and
// Json each walk the same Job once, the settings first and then the pages in order, appending to a
// string that they return. Both take the ratio from Ratio, which gives raw over compressed bytes
// to two decimals (1000000 over 80000 is "12.50"), or an empty string when either count is zero.
// Summary leaves absent values out, while Json keeps the key and writes null or 0.
std::string Ratio(const Page &p) {
    if (p.compressedBytes == 0 || p.rawBytes == 0) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", double(p.rawBytes) / double(p.compressedBytes));
    return buf;
}

std::string JsonString(const std::string &s) {
    std::string out = "\"";
    for (const char ch : s) {
        // Plain char may be signed; without the cast 0xC3 would be negative and print as ffffffc3.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string JsonOrNull(const std::string &s) { return s.empty() ? "null" : JsonString(s); }

}  // namespace

std::string Summary(const Job &job) {
    std::string s = "job: compress " + job.compress + ", cover " + job.cover + ", hold " + job.hold;
    if (!job.holdKey.empty()) s += " (key " + job.holdKey + ")";
    s += ", section " + job.section;
    if (!job.sectionKey.empty()) s += " (key " + job.sectionKey + ")";
    // The number is job.copies either way; qty only picks its label.
    s += job.qty ? ", qty " : ", copies ";
    s += std::to_string(job.copies) + ", data " + DataModeName(job.mode) + ", pages " +
         std::to_string(job.pages.size()) + "\n";
    for (size_t i = 0; i < job.pages.size(); ++i) {
        const Page &p = job.pages[i];
        s += "page " + std::to_string(i + 1) + ": paper " + p.paper + ", " + std::to_string(p.paperWidth) + " x " +
             std::to_string(p.paperLength) + " dots, " + std::to_string(p.resolution) + " dpi, media source " +
             p.mediaSource + ", media type " + p.mediaType + ", duplex " + p.duplex;
        if (!p.binding.empty()) s += " " + p.binding;
        s += ", planes " + std::to_string(p.planes);
        // A zero count is left out, and the image height is printed only along with a nonzero
        // width.
        if (p.bands) s += ", bands " + std::to_string(p.bands);
        if (p.imageWidth) s += ", image " + std::to_string(p.imageWidth) + " x " + std::to_string(p.imageHeight);
        s += ", " + std::to_string(p.compressedBytes) + " bytes";
        const std::string r = Ratio(p);
        if (!r.empty()) s += ", ratio " + r;
        s += "\n";
    }
    return s;
}

std::string Json(const Job &job) {
    std::string s = "{\"job\":{\"compress\":" + JsonString(job.compress) + ",\"cover\":" + JsonString(job.cover) +
                    ",\"hold\":" + JsonString(job.hold) + ",\"holdKey\":" + JsonOrNull(job.holdKey) +
                    ",\"section\":" + JsonString(job.section) + ",\"sectionKey\":" + JsonOrNull(job.sectionKey) +
                    ",\"copies\":" + std::to_string(job.copies) + ",\"qty\":" + (job.qty ? "true" : "false") +
                    ",\"data\":" + JsonString(DataModeName(job.mode)) + "},\"pages\":[";
    for (size_t i = 0; i < job.pages.size(); ++i) {
        const Page &p = job.pages[i];
        if (i) s += ",";
        // Goes into the object without quotes, so the text from Ratio must stay a valid JSON
        // number.
        const std::string r = Ratio(p);
        // The byte offset and the page's own data mode are reported only here, not in Summary.
        s += "{\"page\":" + std::to_string(i + 1) + ",\"offset\":" + std::to_string(p.offset) +
             ",\"paper\":" + JsonString(p.paper) + ",\"widthDots\":" + std::to_string(p.paperWidth) +
             ",\"lengthDots\":" + std::to_string(p.paperLength) + ",\"resolution\":" + std::to_string(p.resolution) +
             ",\"mediaSource\":" + JsonString(p.mediaSource) + ",\"mediaType\":" + JsonString(p.mediaType) +
             ",\"duplex\":" + JsonString(p.duplex) + ",\"binding\":" + JsonOrNull(p.binding) +
             ",\"data\":" + JsonString(DataModeName(p.mode)) + ",\"planes\":" + std::to_string(p.planes) +
             ",\"bands\":" + std::to_string(p.bands) + ",\"imageWidth\":" + std::to_string(p.imageWidth) +
             ",\"imageHeight\":" + std::to_string(p.imageHeight) +
             ",\"compressedBytes\":" + std::to_string(p.compressedBytes) + ",\"ratio\":" + (r.empty() ? "null" : r) +
             "}";
    }
    return s + "]}\n";
}

}  // namespace krova::inspect
