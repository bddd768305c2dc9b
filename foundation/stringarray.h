// StringArray: the plain list of texts (argument lists, search paths,
// split fields, completion lists).
#ifndef KIV_FOUNDATION_STRINGARRAY_H
#define KIV_FOUNDATION_STRINGARRAY_H

#include "foundation/collect.h"
#include "foundation/kivstring.h"

// The buffer is a malloc'ed block of string handles in which a zero handle
// is the empty text; the list manages it itself (the base's owns flag is
// clear). Slots from count up hold null handles.
class StringArray : public Array<KivString> {
public:
    explicit StringArray(int n = 0);
    StringArray(StringArray const& other);
    StringArray& operator=(StringArray const&) = delete;
    ~StringArray() override;

    void grow() override;
    // i outside 0..count does nothing; i == count appends.
    void insertAt(int i, KivString const& s) override;
    // Removes n texts from start (clamped to the end); 0 for a bad start.
    int Delete(int start, int n) override;
    void Trim(int mode) override;
    void TrimRight();
    void TrimLeft();

    // The texts joined with separator (default ","); with unique, a text
    // equal to the one before it in the list is left out.
    KivString sumSep(bool unique = false, char const* separator = ",") const;

private:
    void allocate(int cap);
};

#endif
