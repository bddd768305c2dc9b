// What compiling a long text costs in memory: the heap that the compiled
// code (with the main loop's decoded form of it) keeps, per byte of text.
#include <malloc.h>

#include <string>

#include "interpreter/decoded.h"
#include "parser_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes of heap in use (the sanitizer's allocator counts what was asked for).
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// Heap kept per byte of text, at most. A plain assignment of ten bytes
// compiles to three instructions, each "$x " of a here-document to four
// places in the code; plain text costs about its size again.
const size_t MAX_HEAP_PER_TEXT_BYTE = 20;
const size_t TEXT_BYTES = 10u << 20;
const size_t CODE_BYTES = 1u << 20;  // of each of the two dense kinds

class CompileMemoryTest : public ParserTest {};

// Plain assignments, a here-document of '$' forms, and a long
// here-document of plain text to make up the size.
std::string longText() {
    std::string text = "x = 1\n";
    text.reserve(TEXT_BYTES + 100);
    for (int i = 0; text.size() < CODE_BYTES; ++i)
        text += "a" + std::to_string(i % 1000) + " = " + std::to_string(i % 100) + "\n";
    text += "s = <<EOT\n";
    while (text.size() < 2 * CODE_BYTES) text += "$x $x $x $x $x $x $x $x $x $x\n";
    text += "EOT\nt = <<EOT\n";
    while (text.size() < TEXT_BYTES) text += "a line of plain text that takes no substitution at all\n";
    text += "EOT\n";
    return text;
}

TEST_F(CompileMemoryTest, LongTextCostsASmallMultipleOfItself) {
    std::string text = longText();
    size_t before = heapInUse();
    ASSERT_EQ(compile(text.c_str()), 0) << output();
    ASSERT_NE(DecodedCode::of(code.get()), nullptr);
    size_t kept = heapInUse() - before;
    EXPECT_LT(kept, MAX_HEAP_PER_TEXT_BYTE * text.size())
        << kept / text.size() << " bytes per byte of text, " << code->count << " instructions";
    EXPECT_GT(code->count, int(CODE_BYTES / 2));
}

}  // namespace
