// RGBA colours and pen words with their packed binary forms.
#ifndef KIV_UTIL_KIVCOLOR_H
#define KIV_UTIL_KIVCOLOR_H

#include <cstdint>

#include "util/ubinstream.h"

// Four channels in [0, 1]: red, green, blue, alpha. Default opaque white.
class KivColor {
public:
    KivColor() : c_{1, 1, 1, 1} {}
    explicit KivColor(const KivColor* o) : c_{o->c_[0], o->c_[1], o->c_[2], o->c_[3]} {}
    // The checked setters run; a rejected or clamped input is not reported.
    KivColor(const double* v, int n) : KivColor() { safeSetData(v, n); }
    KivColor(double r, double g, double b, double a) : KivColor() { safeSetData(r, g, b, a); }
    KivColor(int r, int g, int b, int a) : KivColor() { safeSetIntData(r, g, b, a); }

    // Unchecked: the first n (at most 4) channels.
    void setData(const double* v, int n);
    void setData(double r, double g, double b, double a);
    // n must be 3 or 4; values are clamped to [0, 1]; true when none needed it.
    bool safeSetData(const double* v, int n);
    bool safeSetData(double r, double g, double b, double a);
    // Channels from 0..255 values.
    void setIntData(int r, int g, int b, int a);
    void setIntData(const int* v, int n);
    bool safeSetIntData(int r, int g, int b, int a);
    bool safeSetIntData(const int* v, int n);

    // 'R', 'G', 'B', 'A' for channels 0..3, '?' otherwise.
    static char getColorCHAR(int channel);
    // A new[] array of the first n channels; null unless n is 3 or 4.
    double* newDoubleVec(int n) const;

    // One word: red, green, blue bytes high to low, then the alpha code.
    bool writeBinary(OBinStream* stream) const;
    bool readBinary(IBinStream* stream);

    double r() const { return c_[0]; }
    double g() const { return c_[1]; }
    double b() const { return c_[2]; }
    double a() const { return c_[3]; }
    const double* data() const { return c_; }

private:
    double c_[4];
};

// A signed 32-bit pen word; a negative word carries a skipped extension.
class KivPen {
public:
    explicit KivPen(int32_t word = 0) : word_(word) {}

    bool writeBinary(OBinStream* stream) const { return stream->write4(int(word_)); }
    bool readBinary(IBinStream* stream);

    int32_t word() const { return word_; }
    void setWord(int32_t w) { word_ = w; }

private:
    int32_t word_;
};

#endif
