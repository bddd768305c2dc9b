// What compiling a long text costs in memory: the heap that the compiled
// code (with the main loop's decoded form of it) keeps, per byte of text.
#include <cstdio>
#include <string>

#include "interpreter/decoded.h"
#include "parser_fixture.h"
#include "tests/heapcount.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hooks (its header does not come with every
// compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace {

// Heap kept per byte of a mixed text, at most: plain text costs about its
// size again, the dense kinds below much more.
const size_t MAX_HEAP_PER_TEXT_BYTE = 10;
const size_t TEXT_BYTES = 10u << 20;
const size_t CODE_BYTES = 1u << 20;  // of each of the two dense kinds
// Per byte of the densest texts alone. A code place costs an 8-byte slot
// and a 16-byte decoded record (with the room the two arrays keep for
// growth); the records of equal instructions of a text's statements are
// shared, as are those of a here-document's repeated pieces and forms.
// Source and line cost a run a line. Ten-byte assignments of three
// places, expressions of about one place for three bytes, and "$x "
// forms of a here-document, four places each.
const size_t MAX_ASSIGNMENT_HEAP_PER_BYTE = 14;
const size_t MAX_OPERATOR_HEAP_PER_BYTE = 20;
const size_t MAX_FORM_HEAP_PER_BYTE = 42;

// The most heap in use since it was last set, seen by the sanitizer's hook
// on every allocation.
size_t peakHeap = 0;
#if defined(__SANITIZE_ADDRESS__)
void notePeak(const volatile void*, size_t) {
    size_t now = __sanitizer_get_current_allocated_bytes();
    if (now > peakHeap) peakHeap = now;
}
void noteFree(const volatile void*) {}
#endif

class CompileMemoryTest : public ParserTest {
protected:
    // Heap that compiling `text` keeps (with the decoded form), per byte.
    size_t keptPerTextByte(std::string const& text) {
        parser.reset();  // what an earlier compile kept is not counted
        code.reset();
        size_t before = heapInUse();
        EXPECT_EQ(compile(text.c_str()), 0) << output();
        EXPECT_NE(DecodedCode::of(code.get()), nullptr);
        size_t kept = heapInUse() - before;
        return kept / text.size();
    }

    // The most heap that compiling `text` takes at once, per byte.
    size_t peakPerTextByte(std::string const& text) {
#if defined(__SANITIZE_ADDRESS__)
        static bool hooked = __sanitizer_install_malloc_and_free_hooks(notePeak, noteFree) != 0;
        EXPECT_TRUE(hooked);
#endif
        parser.reset();
        code.reset();
        size_t before = heapInUse();
        peakHeap = before;
        EXPECT_EQ(compile(text.c_str()), 0) << output();
        return (peakHeap - before) / text.size();
    }
};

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
    size_t perByte = keptPerTextByte(text);
    EXPECT_LT(perByte, MAX_HEAP_PER_TEXT_BYTE) << perByte << " bytes a byte, " << code->count << " instructions";
    EXPECT_GT(code->count, int(CODE_BYTES / 2));
}

// Each dense kind of code alone: the densest texts cost the most per byte.
struct DenseKind {
    char const* name;
    char const* head;
    char const* line;  // repeated up to KIND_BYTES; "%d" takes the line's number
    char const* tail;
    size_t maxPerByte;
};

const size_t KIND_BYTES = 2u << 20;

std::string denseText(DenseKind const& kind) {
    std::string text = kind.head;
    text.reserve(KIND_BYTES + 100);
    char line[64];
    for (int i = 0; text.size() < KIND_BYTES; ++i) {
        std::snprintf(line, sizeof line, kind.line, i % 1000, i % 100);
        text += line;
    }
    return text + kind.tail;
}

TEST_F(CompileMemoryTest, EachDenseKindCostsABoundedMultiple) {
    const DenseKind kinds[] = {
        {"assignments", "", "a%d = %d\n", "", MAX_ASSIGNMENT_HEAP_PER_BYTE},
        {"here-document forms", "x = 1\ns = <<EOT\n", "$x $x $x $x $x $x $x $x $x $x\n", "EOT\n",
         MAX_FORM_HEAP_PER_BYTE},
        {"operators", "x = 1\n", "y%d = (x + %d) * 3 - x / 2\n", "",
         MAX_OPERATOR_HEAP_PER_BYTE},
    };
    for (DenseKind const& kind : kinds) {
        size_t perByte = keptPerTextByte(denseText(kind));
        EXPECT_LT(perByte, kind.maxPerByte) << kind.name << ": " << perByte << " bytes a byte, " << code->count << " instructions";
    }
}

// A long array literal at its peak, per byte: the first reading keeps
// where each group of items begins, not each item, and the chunks of
// constants closed share their records at once. Numbers then cost about
// what other statements do; each string item keeps a constant of its own.
struct LiteralItem {
    char const* item;
    size_t maxPeakPerByte;
};

TEST_F(CompileMemoryTest, LongListLiteralPeaksAtABoundedMultiple) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the peak is counted by the sanitizer's allocator";
#endif
    const LiteralItem items[] = {{"1", 14}, {"2.5", 8}, {"\"a\"", 60}};
    for (LiteralItem const& kind : items) {
        std::string text = std::string("x = {") + kind.item;
        text.reserve(KIND_BYTES + 100);
        while (text.size() < KIND_BYTES) (text += ",") += kind.item;
        text += "}\nprint x[1]\n";
        size_t perByte = peakPerTextByte(text);
        EXPECT_LT(perByte, kind.maxPeakPerByte) << kind.item << ": " << perByte << " bytes a byte";
    }
}

}  // namespace
