// pilString: the one-character conversion of a wide character to a code-page
// code. It converts under a locale of its own installed for the calling thread
// only (newlocale/uselocale), so the process-wide locale is never touched and
// other threads are not disturbed.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <locale.h>

#include "palServices.h"

extern "C" {

int32_t PalStringConvertUnicode(wchar_t wcCharacter, uint32_t *puCode, int32_t iCodePage) {
    char name[16];
    std::snprintf(name, sizeof name, ".%d", iCodePage);

    // An unknown name leaves the thread's current locale in force.
    locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    locale_t previous = static_cast<locale_t>(0);
    if (loc) previous = uselocale(loc);

    const wchar_t text[2] = {wcCharacter, L'\0'};
    unsigned char bytes[3] = {0, 0, 0};
    const size_t n = std::wcstombs(reinterpret_cast<char *>(bytes), text, sizeof bytes);

    if (loc) {
        uselocale(previous);
        freelocale(loc);
    }

    if (n == static_cast<size_t>(-1)) {
        *puCode = 0;  // not representable in the code page
    } else if (n == 2) {
        *puCode = static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
    } else {
        *puCode = bytes[0];
    }
    return 1;
}

}  // extern "C"
