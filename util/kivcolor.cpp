/*
 * Converts colours between channel doubles, 0..255 integers and one packed 32-bit word, and reads
 * pen words. The checked setters end in safeSetData on an array, which clamps, while the unchecked
 * ones store what they are given. The low byte of a packed colour is an alpha code that can also
 * announce special cases, so readBinary branches on it after unpacking the other three bytes.
 */
#include "util/kivcolor.h"

#include <algorithm>

namespace {

// x * scale rounded half up, limited to 0..limit (NaN gives 0).
uint32_t packChannel(double x, double scale, int limit) {
    // Half alpha with scale 250 gives 125.5, which truncates to 125.
    double t = x * scale + 0.5;
    // Written as a negation so that NaN lands here too; converting NaN to an integer would be
    // undefined.
    if (!(t > 0)) return 0;
    if (t >= limit) return uint32_t(limit);
    return uint32_t(t);
}

double clamp01(double v, bool& ok) {
    if (v < 0) {
        ok = false;
        return 0;
    }
    if (v > 1) {
        ok = false;
        return 1;
    }
    if (v != v) ok = false;  // NaN is not a valid channel either
    return v;
}

// Skips an extension: a 32-bit byte count, then that many bytes.
bool skipExtension(IBinStream* stream) {
    unsigned int n;
    if (!stream->read4(n)) return false;
    return stream->skip(n);
}

}  // namespace

void KivColor::setData(const double* v, int n) {
    n = std::min(std::max(n, 0), 4);
    for (int k = 0; k < n; ++k) c_[k] = v[k];
}

void KivColor::setData(double r, double g, double b, double a) {
    c_[0] = r;
    c_[1] = g;
    c_[2] = b;
    c_[3] = a;
}

bool KivColor::safeSetData(const double* v, int n) {
    if (n != 3 && n != 4) return false;
    bool ok = true;
    // With n = 3 the alpha channel keeps its old value. Clamped channels are stored even when the
    // result is false.
    for (int k = 0; k < n; ++k) c_[k] = clamp01(v[k], ok);
    return ok;
}

bool KivColor::safeSetData(double r, double g, double b, double a) {
    const double v[4] = {r, g, b, a};
    return safeSetData(v, 4);
}

void KivColor::setIntData(int r, int g, int b, int a) { setData(r / 255.0, g / 255.0, b / 255.0, a / 255.0); }

void KivColor::setIntData(const int* v, int n) {
    n = std::min(std::max(n, 0), 4);
    for (int k = 0; k < n; ++k) c_[k] = v[k] / 255.0;
}

bool KivColor::safeSetIntData(int r, int g, int b, int a) {
    return safeSetData(r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

bool KivColor::safeSetIntData(const int* v, int n) {
    if (n != 3 && n != 4) return false;
    double d[4];
    for (int k = 0; k < n; ++k) d[k] = v[k] / 255.0;
    return safeSetData(d, n);
}

char KivColor::getColorCHAR(int channel) {
    static const char letters[] = "RGBA";
    return channel >= 0 && channel < 4 ? letters[channel] : '?';
}

double* KivColor::newDoubleVec(int n) const {
    if (n != 3 && n != 4) return nullptr;
    double* v = new double[n];
    std::copy(c_, c_ + n, v);
    return v;
}

bool KivColor::writeBinary(OBinStream* stream) const {
    // Alpha is scaled to 250 instead of 255, which keeps codes 251 to 255 free for the special
    // cases in readBinary.
    uint32_t word = packChannel(c_[0], 255, 255) << 24 | packChannel(c_[1], 255, 255) << 16 |
                    packChannel(c_[2], 255, 255) << 8 | packChannel(c_[3], 250, 250);
    return stream->write4(word);
}

bool KivColor::readBinary(IBinStream* stream) {
    unsigned int word;
    if (!stream->read4(word)) return false;
    unsigned code = word & 0xFF;
    c_[0] = (word >> 24) / 255.0;
    c_[1] = ((word >> 16) & 0xFF) / 255.0;
    c_[2] = ((word >> 8) & 0xFF) / 255.0;
    if (code <= 250) {
        c_[3] = code / 250.0;
    } else if (code == 251) {
        // Code 251 overrides the three channels just unpacked with opaque white.
        setData(1, 1, 1, 1);
    } else {
        if (code == 252 && !skipExtension(stream)) return false;
        c_[3] = 1;
    }
    return true;
}

bool KivPen::readBinary(IBinStream* stream) {
    int w;
    if (!stream->read4(w)) return false;
    // Stored before the extension is skipped, so the new word stays even if that skip fails.
    word_ = w;
    return w >= 0 || skipExtension(stream);
}
