/*
 * Tests the k-means cluster tree KCluster and the script value that holds it. A hand-written
 * binary form is read into a tree, which is then checked for its derived tables, written back,
 * printed, damaged on purpose and stripped of entries. A second group builds clusterings from
 * small sets of reals whose medoids can be worked out by hand, with callbacks that record progress
 * or stop the work. The last test passes the same binary form through KClusterValue and follows
 * the tree's reference count through copy and release.
 */
#include "numerics/kcluster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the low byte first, so 5 becomes 05 00 00 00 whatever the byte order of the host.
void putU32(std::string& s, uint32_t v) {
  for (int k = 0; k < 4; ++k) s += char((v >> (8 * k)) & 0xFF);
}
void putF64(std::string& s, double v) {
  uint64_t u;
  // Copying the bits into an integer lets the shifts below put them out low byte first.
  memcpy(&u, &v, 8);
  for (int k = 0; k < 8; ++k) s += char((u >> (8 * k)) & 0xFF);
}

// Two clusters over five entries: {3 (centre), 0, 4} and {1 (centre), 2},
// joined at 1.5; the binary form written out by hand.
std::string kForm(std::vector<int> order = {3, 0, 4, 1, 2}, int sizeLeft = 3, uint32_t entries = 5) {
  // The parameters let a test spoil one property of an otherwise good form. The order lists the
  // entry at each position; the first cluster takes the first sizeLeft positions and the second
  // always claims two.
  std::string body;
  putU32(body, 1);
  body += char(0x86);
  body += "kmeans";
  putU32(body, entries);
  putU32(body, uint32_t(order.size()));
  for (int e : order) putU32(body, uint32_t(e));
  putU32(body, 2);  // k
  putU32(body, 0);  // linkage
  putU32(body, 0);
  putU32(body, 1);
  putU32(body, 6);
  putU32(body, 14);
  body += std::string("\x01\x00", 2);
  putU32(body, 2);  // the root's record
  body += std::string("\x00\x00", 2);
  putU32(body, uint32_t(sizeLeft));
  body += std::string("\x00\x00", 2);
  putU32(body, 2);
  putF64(body, 1.5);
  putU32(body, 0x10001);
  for (uint32_t v : {0u, 20u, 20u, 0u, 10u}) putU32(body, v);
  putF64(body, 0.63 * 1.5);
  putU32(body, 1);
  body += char(0x80);
  std::string form;
  // The body is built first because its byte count goes in front of it.
  putU32(form, 4);
  putU32(form, uint32_t(body.size()));
  putU32(form, 0);
  return form + body;
}

KCluster* read(const std::string& b) {
  IBinStream in(b.data(), int(b.size()));
  IndexTreeRoot* t = IndexTreeRoot::createFromBinary(&in);
  // The reader may return a tree of another type. That one is deleted here, so the cast below is
  // valid and the caller owns what it gets.
  if (t && t->type != IndexTreeRoot::kcluster) {
    delete t;
    return nullptr;
  }
  return static_cast<KCluster*>(t);
}

TEST(KClusterBinary, ReadsWritesAndRebuildsMembership) {
  std::string form = kForm();
  std::unique_ptr<KCluster> t(read(form));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->posToEntry, (std::vector<int>{3, 0, 4, 1, 2}));
  // The inverse of posToEntry: entry 3 stands at position 0, so entryToPos[3] is 0.
  EXPECT_EQ(t->entryToPos, (std::vector<int>{1, 3, 4, 0, 2}));
  // Indexed by entry. Positions 0 to 2 hold entries 3, 0 and 4, which belong to cluster 0; entries
  // 1 and 2 belong to cluster 1.
  EXPECT_EQ(t->membership, (std::vector<int>{0, 1, 1, 0, 0}));
  EXPECT_EQ(static_cast<KClusterTree*>(t->nodeOfRecord(0))->centre, 3);
  EXPECT_EQ(static_cast<KClusterTree*>(t->nodeOfRecord(1))->centre, 1);
  EXPECT_EQ(t->taxonEntry(t->rootNode()), 3);  // the larger cluster
  EXPECT_EQ(t->firstTreeForEntry(2)->index, 1);
  OBinStream out;
  ASSERT_TRUE(t->writeBinary(&out));
  EXPECT_EQ(std::string(out.data(), size_t(out.nofWrittenBytes())), form);
  UOStrStream text;
  t->write(&text, IndexTreeRoot::ownFormat);
  EXPECT_STREQ(text.str().c_str(), "{Tree: type=kcluster, name=kmeans; (#3#0#4, #1#2):1.50 }");
  UOStrStream newick;
  t->write(&newick, IndexTreeRoot::newick);
  // Each cluster becomes one leaf, labelled with its size in brackets and its centre. The branch
  // length is half the joining height, 1.5 / 2 = 0.75.
  EXPECT_STREQ(newick.str().c_str(), "('[3]3':0.75000, '[2]1':0.75000):0.75000;");
  t->rebuildEntryOrder(nullptr);
  EXPECT_EQ(t->posToEntry, (std::vector<int>{3, 0, 4, 1, 2}));
  std::vector<ClusterTree*> groups = t->splitInto(2);
  ASSERT_EQ(groups.size(), 2u);
  // Above the diagonal, a matrix of two entries has 2 * 1 / 2 = 1 cell, so one double is enough
  // although the tree holds five entries.
  std::vector<double> v(1);
  DMatrixExport_AboveDiagV cophenetic(2, v.data());
  t->copheneticMatrix_h(t->rootNode(), &cophenetic);  // entries beyond 2 are not written
}

TEST(KClusterBinary, RefusesBrokenForms) {
  // A bad entry number alone does not make the reader refuse the form; the position is marked with
  // -1 instead.
  std::unique_ptr<KCluster> outside(read(kForm({3, 0, 9, 1, 2})));
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->posToEntry[2], -1);  // an entry number beyond E
  // The sizes 2 + 2 cover four of the five positions.
  EXPECT_FALSE(read(kForm({3, 0, 4, 1, 2}, 2)));           // members do not match the positions
  EXPECT_FALSE(read(kForm({3, 0, 4, 1, 2}, 0)));           // an empty cluster
  EXPECT_FALSE(read(kForm({3, 0, 4, 1, 2}, 3, 1u << 30)));  // too many entries
  std::string good = kForm();
  for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(read(good.substr(0, cut))) << cut;
}

TEST(KClusterOps, DeleteEntries) {
  std::unique_ptr<KCluster> t(read(kForm()));
  ASSERT_TRUE(t);
  t->deleteEntry(0);  // not a centre: its cluster shrinks
  EXPECT_EQ(t->records[0].size, 2);
  // The positions after the removed entry move up by one, so each cluster stays a contiguous run
  // with its centre first.
  EXPECT_EQ(t->posToEntry, (std::vector<int>{3, 4, 1, 2}));
  EXPECT_EQ(t->membership[0], -1);
  // Deleting an entry that is already gone must change nothing.
  t->deleteEntry(0);  // no longer placed
  t->deleteEntry(1);  // a centre: the whole cluster goes
  ASSERT_TRUE(t->root);
  // Entry 2 went with its centre, entry 1. The join has one child left, so that cluster, record 0,
  // becomes the root.
  EXPECT_EQ(t->rootNode()->index, 0);
  EXPECT_EQ(t->posToEntry, (std::vector<int>{3, 4}));
}

}  // namespace

#include "numerics/vectorset.h"

namespace {

// Reals as one-item vectors.
VectorSet* reals(std::vector<double> v) {
  // The caller owns the set; the tests put it in a unique_ptr.
  auto* s = new CArrayPatternSet<Vector<double>>(int(v.size()));
  for (size_t k = 0; k < v.size(); ++k) s->patterns[k] = Vector<double>(1, v[k]);
  return s;
}

// Shared by all calls of the callback below, so a test has to clear it before recording.
std::vector<std::string> calls;
int record(const char* text, int value) {
  calls.push_back(std::string(text) + std::to_string(value));
  return 0;
}
// A non-zero return asks the running work to stop.
int stopAtFirstDot(const char* text, int) { return std::string(text) == "." ? 1 : 0; }

TEST(KClusterBuild, DissimilarityMatrixReportsProgress) {
  std::unique_ptr<VectorSet> set(reals({0, 1, 3, 6}));
  double cells[16];
  double* rows[4] = {cells, cells + 4, cells + 8, cells + 12};
  calls.clear();
  ASSERT_TRUE(fillDissMatrixSymm(set.get(), rows, record, {}));
  // Four vectors have 4 * 3 / 2 = 6 pairs, the number in the opening call. The rows hold 3, 2 and
  // 1 of them, so the dots report 0, 3, 5 and 6 pairs done; a line break with -1 ends the report.
  EXPECT_EQ(calls, (std::vector<std::string>{"Calculating distance matrix6", ".0", ".3", ".5", ".6", "\n-1"}));
  // The distance is squared, (6 - 0)^2 = 36, and stands in both halves of the matrix.
  EXPECT_EQ(rows[3][0], 36);
  EXPECT_EQ(rows[0][3], 36);
  EXPECT_FALSE(fillDissMatrixSymm(set.get(), rows, stopAtFirstDot, {}));
}

TEST(KClusterBuild, TwoGroupsAndOneCluster) {
  std::unique_ptr<VectorSet> set(reals({0, 1, 2, 10, 11, 12}));
  KCluster one;
  ASSERT_TRUE(one.buildTree(set.get(), 1, 6, nullptr));
  EXPECT_EQ(one.membership, (std::vector<int>(6, 0)));
  // The medoid of all: 2 and 10 tie on squared distances (250); the first wins.
  EXPECT_EQ(static_cast<KClusterTree*>(one.rootNode())->centre, 2);
  // The centre is placed first among the positions of its cluster.
  EXPECT_EQ(one.posToEntry[0], 2);

  KCluster two;
  // The sample is every entry, so the random draws do not matter.
  ASSERT_TRUE(two.buildTree(set.get(), 2, 6, nullptr));
  EXPECT_STREQ(two.name.c_str(), "kmeans");
  EXPECT_EQ(two.membership, (std::vector<int>{0, 0, 0, 1, 1, 1}));
  // For the values 0, 1 and 2 the middle one costs 1 + 0 + 1 = 2, against 5 for either end.
  EXPECT_EQ(static_cast<KClusterTree*>(two.nodeOfRecord(0))->centre, 1);
  EXPECT_EQ(static_cast<KClusterTree*>(two.nodeOfRecord(1))->centre, 4);
  // Each cluster lists its centre, then its other members in rising order.
  EXPECT_EQ(two.posToEntry, (std::vector<int>{1, 0, 2, 4, 3, 5}));
  ASSERT_TRUE(two.refine(set.get(), nullptr));
  EXPECT_EQ(two.membership, (std::vector<int>{0, 0, 0, 1, 1, 1}));
  EXPECT_FALSE(two.assignKClusters_h(set.get(), stopAtFirstDot, "x"));
  KCluster bad;
  // Refused because a sample of 2 cannot supply 3 centres; the next call asks for a sample of 7
  // out of 6 entries.
  EXPECT_FALSE(bad.buildTree(set.get(), 3, 2, nullptr));
  EXPECT_FALSE(bad.buildTree(set.get(), 2, 7, nullptr));

  OBinStream out;
  // The last assignment was stopped by its callback, so the tree is refined again before it is
  // written.
  ASSERT_TRUE(two.refine(set.get(), nullptr));
  ASSERT_TRUE(two.writeBinary(&out));
  std::unique_ptr<KCluster> back(read(std::string(out.data(), size_t(out.nofWrittenBytes()))));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->membership, two.membership);
  EXPECT_EQ(back->posToEntry, two.posToEntry);
}

}  // namespace

#include <memory>

#include "../session/session_fixture.h"
#include "numerics/kivcluster.h"
#include "objects/classvalues.h"
#include "values/packets.h"

namespace {

class KClusterValueTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    start({});
  }
};

// The empty value the packet reader asks the class of code 86 for, the tree
// it reads into it, its copy and its release of the tree.
TEST_F(KClusterValueTest, EmptyInstanceReadsAndReleasesItsTree) {
  std::vector<ClassValue*> table(MAX_CLASSES, nullptr);  // kept out of the session's table
  auto* cls = new ClassValue(KivString("kcluster"), "kcl", 'V', table.data(), VF_DEFAULT, nullptr);  // held by the table
  Value* made = cls->makeInstance(shell->interpreter, 0, RW_DEFAULT);
  auto* v = dynamic_cast<KClusterValue*>(made);
  ASSERT_TRUE(v);
  // The test's own reference, given back by the release near the end.
  v->incRef();
  EXPECT_EQ(v->type, 'V');
  EXPECT_EQ(v->flags, unsigned(VF_DEFAULT));
  EXPECT_FALSE(v->tree);
  EXPECT_EQ(v->size(0, -1), 0);

  // 0x56 is 86, the class code and also the letter V. Three zero bytes follow it, then the tree's
  // own form.
  std::string body = std::string("\x56\x00\x00\x00", 4) + kForm();
  PacketReader reader(body.data(), int(body.size()));
  ASSERT_TRUE(v->from_bin_packet(reader));
  EXPECT_EQ(reader.offset(), int(body.size()));
  ASSERT_TRUE(v->tree);
  EXPECT_EQ(v->tree->type, IndexTreeRoot::kcluster);
  EXPECT_EQ(v->size(0, -1), 5);
  EXPECT_STREQ(v->asString(nullptr, nullptr).c_str(), "{Tree: type=kcluster, name=kmeans; (#3#0#4, #1#2):1.50 }");

  IndexTreeRoot* tree = v->tree;
  // This extra reference keeps the tree alive after both values are gone, so its count can still
  // be read.
  tree->addRef();  // watched from here
  Value* copy = v->makeCopy();
  copy->incRef();
  // The copy has type 'U' rather than 'V' and shares the tree instead of duplicating it.
  EXPECT_EQ(copy->type, 'U');
  EXPECT_EQ(static_cast<ClusterValue*>(copy)->tree, tree);
  // One reference each for the value, its copy and this test.
  EXPECT_EQ(tree->refCount, 3);
  v->release();
  EXPECT_EQ(tree->refCount, 2);
  copy->release();
  EXPECT_EQ(tree->refCount, 1);
  tree->dropRef();
  cls->release();
}

}  // namespace
