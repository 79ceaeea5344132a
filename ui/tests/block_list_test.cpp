// The lists of watermarks, font substitutions and overlays: order, membership, nested walks and
// deleting the element a walk has just delivered.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "block_list.h"

namespace {

// The list is told only the element size, so the links sit at the front of the block and the
// payload follows them.
struct Record {
  BlockListLinks Links;
  int Value;
};

class BlockListTest : public ::testing::Test {
 protected:
  void SetUp() override { InitBlockList(&list_, sizeof(Record)); }
  // Frees whatever a test leaves in the list, including after a failed ASSERT that returned early.
  void TearDown() override { ClearBlockList(&list_); }

  // Returns the handle, which is how the list functions name an element. The comma keeps the
  // unlock under the same if, so a failed allocation is passed back as null and not touched.
  HGLOBAL Add(int value) {
    HGLOBAL h = AddBlockListItem(&list_);
    if (h) static_cast<Record*>(GlobalLock(h))->Value = value, GlobalUnlock(h);
    return h;
  }
  // The values in walk order, checked against the back links and the count.
  std::vector<int> Values() {
    // Call this only with no walk open: the final check expects Walks to be null once this walk
    // has run to its end and closed itself.
    std::vector<int> out;
    EXPECT_EQ(BeginBlockListWalk(&list_), 1);
    // Starts as null because the first element must have no predecessor. After the loop it holds
    // the last element delivered, or null for an empty list, which is what Last must equal.
    HGLOBAL previous = nullptr;
    while (auto* r = static_cast<Record*>(NextBlockListItem(&list_))) {
      EXPECT_EQ(r->Links.Previous, previous);
      previous = GlobalHandle(r);
      out.push_back(r->Value);
    }
    EXPECT_EQ(list_.Last, previous);
    EXPECT_EQ(list_.Count, LONG(out.size()));
    EXPECT_EQ(list_.Walks, nullptr);
    return out;
  }

  BlockList list_{};
};

TEST(BlockListAbsentHead, EveryOperationFails) {
  EXPECT_EQ(InitBlockList(nullptr, 16), nullptr);
  EXPECT_EQ(AddBlockListItem(nullptr), nullptr);
  // The handle value is a mere placeholder; the null head has to be refused before the handle is
  // looked at.
  EXPECT_EQ(DeleteBlockListItem(nullptr, HGLOBAL(1)), 0);
  EXPECT_EQ(MoveBlockListItemToFront(nullptr, HGLOBAL(1)), 0);
  EXPECT_EQ(ClearBlockList(nullptr), 0);
  EXPECT_EQ(BeginBlockListWalk(nullptr), 0);
  EXPECT_EQ(NextBlockListItem(nullptr), nullptr);
  EXPECT_EQ(EndBlockListWalk(nullptr), 0);
}

TEST_F(BlockListTest, AddMoveAndDeleteKeepOrderAndLinks) {
  HGLOBAL a = Add(1);
  EXPECT_EQ(list_.First, a);
  EXPECT_EQ(list_.Last, a);
  EXPECT_EQ(GlobalSize(a), sizeof(Record));
  HGLOBAL b = Add(2);
  HGLOBAL c = Add(3);
  EXPECT_EQ(Values(), (std::vector<int>{1, 2, 3}));

  EXPECT_EQ(MoveBlockListItemToFront(&list_, a), 1);  // already first
  EXPECT_EQ(Values(), (std::vector<int>{1, 2, 3}));
  // From 1, 2, 3 the last element goes to the front, giving 3, 1, 2, so Last has to step back to
  // b.
  EXPECT_EQ(MoveBlockListItemToFront(&list_, c), 1);  // last: its previous becomes last
  EXPECT_EQ(Values(), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(list_.Last, b);

  EXPECT_EQ(DeleteBlockListItem(&list_, a), 1);
  EXPECT_EQ(Values(), (std::vector<int>{3, 2}));
  // The block is already gone, so the refusal has to come from the handle no longer being in the
  // list.
  EXPECT_EQ(DeleteBlockListItem(&list_, a), 0);  // already deleted

  // An element of another list is a live block with the same layout; only membership tells it
  // apart, and list_ must stay unchanged when it is refused.
  BlockList other{};
  InitBlockList(&other, sizeof(Record));
  HGLOBAL foreign = AddBlockListItem(&other);
  EXPECT_EQ(DeleteBlockListItem(&list_, foreign), 0);
  EXPECT_EQ(MoveBlockListItemToFront(&list_, foreign), 0);
  EXPECT_EQ(DeleteBlockListItem(&list_, nullptr), 0);
  EXPECT_EQ(Values(), (std::vector<int>{3, 2}));
  // The fixture clears list_ only, so this list has to free its element here.
  EXPECT_EQ(ClearBlockList(&other), 1);

  // Removes the last element first and then the sole remaining one, so both ends must finish as
  // null.
  EXPECT_EQ(DeleteBlockListItem(&list_, b), 1);
  EXPECT_EQ(DeleteBlockListItem(&list_, c), 1);
  EXPECT_EQ(list_.First, nullptr);
  EXPECT_EQ(list_.Last, nullptr);
  EXPECT_EQ(list_.Count, 0);
}

TEST_F(BlockListTest, EmptyWalkClosesItself) {
  EXPECT_EQ(BeginBlockListWalk(&list_), 1);
  // Reaching the end closes the walk, which is why the EndBlockListWalk that follows finds nothing
  // to end and gives 0.
  EXPECT_EQ(NextBlockListItem(&list_), nullptr);
  EXPECT_EQ(list_.Walks, nullptr);
  EXPECT_EQ(EndBlockListWalk(&list_), 0);
  EXPECT_EQ(NextBlockListItem(&list_), nullptr);
}

TEST_F(BlockListTest, NestedWalksStepIndependently) {
  Add(1), Add(2), Add(3);
  ASSERT_EQ(BeginBlockListWalk(&list_), 1);
  auto* outer = static_cast<Record*>(NextBlockListItem(&list_));
  outer = static_cast<Record*>(NextBlockListItem(&list_));
  ASSERT_EQ(outer->Value, 2);
  // The outer walk stands on 2 when the inner one opens. The inner walk starts again from 1, and
  // ending it must bring back the outer position, so the next step delivers 3.
  ASSERT_EQ(BeginBlockListWalk(&list_), 1);
  EXPECT_EQ(static_cast<Record*>(NextBlockListItem(&list_))->Value, 1);
  EXPECT_EQ(EndBlockListWalk(&list_), 1);
  ASSERT_NE(list_.Walks, nullptr);
  EXPECT_EQ(list_.Walks->Element, GlobalHandle(outer));
  EXPECT_EQ(static_cast<Record*>(NextBlockListItem(&list_))->Value, 3);
  EXPECT_EQ(NextBlockListItem(&list_), nullptr);
  EXPECT_EQ(list_.Walks, nullptr);
}

// The font and overlay editors delete what a walk delivered, then end that walk; an outer walk
// standing on the same element lets go of it too. Under ASan a touch of the freed block fails.
TEST_F(BlockListTest, DeletingTheWalkedElementReleasesEveryCursor) {
  Add(1), Add(2), Add(3);
  ASSERT_EQ(BeginBlockListWalk(&list_), 1);
  NextBlockListItem(&list_);
  auto* outer = NextBlockListItem(&list_);
  ASSERT_EQ(BeginBlockListWalk(&list_), 1);
  NextBlockListItem(&list_);
  auto* inner = NextBlockListItem(&list_);
  ASSERT_EQ(inner, outer);
  EXPECT_EQ(DeleteBlockListItem(&list_, GlobalHandle(inner)), 1);
  // Both walks stay open with an empty cursor: deletion clears the position but does not close a
  // walk. Hence the two successful ends below, and 0 for the third.
  EXPECT_EQ(list_.Walks->Element, nullptr);
  EXPECT_EQ(list_.Walks->Below->Element, nullptr);
  EXPECT_EQ(EndBlockListWalk(&list_), 1);
  EXPECT_EQ(EndBlockListWalk(&list_), 1);
  EXPECT_EQ(EndBlockListWalk(&list_), 0);
  EXPECT_EQ(Values(), (std::vector<int>{1, 3}));
}

TEST_F(BlockListTest, ClearDropsOpenWalksAndKeepsTheElementSize) {
  // Clearing an empty list also counts as success.
  EXPECT_EQ(ClearBlockList(&list_), 1);
  Add(1), Add(2);
  ASSERT_EQ(BeginBlockListWalk(&list_), 1);
  NextBlockListItem(&list_);
  ASSERT_EQ(BeginBlockListWalk(&list_), 1);
  // Two walks are open here, one nested in the other, and a single clear must drop both along with
  // the elements.
  EXPECT_EQ(ClearBlockList(&list_), 1);
  EXPECT_EQ(list_.Walks, nullptr);
  EXPECT_EQ(list_.Count, 0);
  EXPECT_EQ(list_.ElementSize, sizeof(Record));
  // The list takes new elements without another InitBlockList, because the clear kept its element
  // size.
  EXPECT_EQ(GlobalSize(Add(5)), sizeof(Record));
}

}  // namespace
