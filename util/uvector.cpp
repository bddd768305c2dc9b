#include "util/uvector.h"

#include <cstdio>
#include <cstring>

GVector<KivString> KivStringVector::split(const KivString& sep, const KivString& text) {
    GVector<KivString> out;
    int n = text.length();
    const char* t = text.c_str();
    // A separator that is empty as a C string would never advance.
    if (sep.length() == 0 || sep.c_str()[0] == '\0') {
        out.resize(n);
        for (int k = 0; k < n; ++k) out.qSetAt(k, KivString(t + k, 1));
        return out;
    }
    // The search works on zero-terminated texts, as a C-string search does.
    int end = int(strlen(t));
    const char* s = sep.c_str();
    int sepLen = int(strlen(s));
    int pos = 0;
    while (pos < end) {
        const char* hit = strstr(t + pos, s);
        int at = hit ? int(hit - t) : end;
        out.resizeDataSafe(out.nof() + 1, KivString(t + pos, at - pos));
        if (!hit) break;
        pos = at + sepLen;
    }
    return out;
}

KivString KivStringVector::getUniqueName(const char* base) const {
    KivString name(base);
    if (find(name) < 0) return name;
    for (int k = 1;; ++k) {
        char num[16];
        snprintf(num, sizeof num, "%d", k);
        KivString candidate = name + num;
        if (find(candidate) < 0) return candidate;
    }
}
