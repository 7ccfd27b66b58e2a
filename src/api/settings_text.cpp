// Settings text: 8-bit for the library's readers, UTF-16 in the store.
#include "api/settings_text.h"

namespace brellin {

void WidenText(const char *text, char16_t *out, int capacity) {
    int i = 0;
    for (; text[i] && i + 1 < capacity; ++i) out[i] = char16_t(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

void NarrowText(const char16_t *text, char *out, int capacity) {
    int i = 0;
    for (; text[i] && i + 1 < capacity; ++i) out[i] = char(text[i] & 0xFF);
    out[i] = 0;
}

}  // namespace brellin
