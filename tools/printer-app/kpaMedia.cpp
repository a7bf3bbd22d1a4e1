// kpaMedia.cpp: the paper, tray and media type tables of the Krova ZEVA, in the
// order the printer's own paper table and its PPD list them.
#include "kpaMedia.h"

namespace krova::app {

// Every size is within a tenth of an inch of the printer's own paper table, so
// that the stream names the paper rather than CUSTOM.
const PaperSize kPaperSizes[] = {
    {"na_executive_7.25x10.5in", 7250, 10500}, {"na_letter_8.5x11in", 8500, 11000},
    {"na_legal_8.5x14in", 8500, 14000},        {"iso_a6_105x148mm", 4134, 5827},
    {"iso_a5_148x210mm", 5827, 8268},          {"iso_a4_210x297mm", 8268, 11693},
    {"iso_a3_297x420mm", 11693, 16535},        {"jis_b5_182x257mm", 7165, 10118},
    {"jis_b4_257x364mm", 10118, 14331},        {"jis_b6_128x182mm", 5039, 7165},
    {"na_invoice_5.5x8.5in", 5500, 8500},      {"na_ledger_11x17in", 11000, 17000},
    {"om_16k_195x270mm", 7677, 10630},         {"om_8k_267x388mm", 10512, 15276},
    {"na_number-10_4.125x9.5in", 4125, 9500},  {"na_personal_3.625x6.5in", 3625, 6500},
    {"iso_c6_114x162mm", 4488, 6378},          {"iso_dl_110x220mm", 4331, 8661},
    {"na_foolscap_8.5x13in", 8500, 13000},     {"om_foolscap_220x330mm", 8661, 12992},
    {"om_foolscap_206x337mm", 8110, 13268},    {"om_foolscap_203x330mm", 7992, 12992},
    {"om_folio_210x330mm", 8268, 12992},       {"na_foolscap_8.5x13.5in", 8500, 13500},
};
const size_t kNumPaperSizes = sizeof kPaperSizes / sizeof kPaperSizes[0];

// PAPPL adds "auto" (source code 0) to the list itself.
const Tray kTrays[] = {
    {"manual", 2}, {"tray-1", 3}, {"tray-2", 4}, {"tray-3", 5}, {"tray-4", 8}, {"tray-5", 9},
};
const size_t kNumTrays = sizeof kTrays / sizeof kTrays[0];

// PWG keywords where one fits; the printer's own kinds without one carry a
// keyword of the maker's.
const MediaType kMediaTypes[] = {
    {"stationery", "Plain"},
    {"stationery-recycled", "Recycle"},
    {"com.krova-one-sided", "1Side"},
    {"com.krova-special", "Special"},
    {"transparency", "Transparency"},
    {"cardstock", "Card1"},
    {"com.krova-cardstock-2", "Card2"},
    {"envelope", "Envelope"},
    {"com.krova-stationery-side-2", "Plains"},
    {"com.krova-cardstock-side-2", "Card1s"},
    {"com.krova-cardstock-2-side-2", "Card2s"},
    {"com.krova-recycled-side-2", "Recycle2side"},
};
const size_t kNumMediaTypes = sizeof kMediaTypes / sizeof kMediaTypes[0];

int TrayPosition(std::string_view pwg) {
    if (pwg == "auto") return 0;
    for (const Tray &t : kTrays)
        if (pwg == t.pwg) return t.position;
    return 0;
}

const char *KrovaMediaName(std::string_view pwg) {
    for (const MediaType &m : kMediaTypes)
        if (pwg == m.pwg) return m.krova;
    return "Plain";
}

}  // namespace krova::app
