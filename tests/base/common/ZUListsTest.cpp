/*
 * Checks a pointer list and a list of named text parameters. For the pointer list, the tests cover
 * position arguments and two enumeration cursors. Cursor 0 keeps other threads out from StartEnum
 * to EndEnum, and meanwhile the enumerating thread passes 1 as the last argument to change the
 * list. The parameter list stores text, and its getters turn that into numbers, flags, colours and
 * styles, or hand back the caller's default.
 */
#include "base/common/CZUParameterList.h"
#include "base/common/CZUPointerList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Only the addresses matter, as distinct pointers to store; the characters are never read.
char A, B, C, D;

// The pointers of the list in order, read with cursor 1.
std::vector<void*> order(CZUPointerList& list) {
    std::vector<void*> out;
    void* p;
    int a, b;
    list.StartEnum(1);
    while (list.GetNextElement(p, a, b, 1))
        out.push_back(p);
    // Tests call this repeatedly on one list, so the cursor is given back before the next
    // StartEnum.
    list.EndEnum(1);
    return out;
}

TEST(CZUPointerList, InsertAndRemovePositions) {
    CZUPointerList list(1);
    EXPECT_TRUE(list.InsertElement(&A, 1, 10, -1, 0));
    EXPECT_TRUE(list.InsertElement(&B, 2, 20, -1, 0));
    // Position 0 means after element 0, not before it, so C lands between A and B; -1 above
    // appends.
    EXPECT_TRUE(list.InsertElement(&C, 3, 30, 0, 0));
    EXPECT_EQ(order(list), (std::vector<void*>{&A, &C, &B}));
    // A position past the end appends: 7 with three elements puts D last.
    EXPECT_TRUE(list.InsertElement(&D, 4, 40, 7, 0));
    EXPECT_EQ(order(list), (std::vector<void*>{&A, &C, &B, &D}));
    EXPECT_FALSE(list.InsertElement(&D, 4, 40, -2, 0));
    EXPECT_EQ(list.GetCount(), 4);

    EXPECT_FALSE(list.RemoveElement(5, 0));
    EXPECT_FALSE(list.RemoveElement(-1, 0));
    EXPECT_TRUE(list.RemoveElement(3, 0));
    // Indexes close up after a removal: taking out 3 (D) and then 0 (A) leaves C at 0 and B at 1.
    EXPECT_TRUE(list.RemoveElement(0, 0));
    EXPECT_EQ(order(list), (std::vector<void*>{&C, &B}));
    ASSERT_NE(list.GetElement(0), nullptr);
    EXPECT_EQ(list.GetElement(0)->pointer, &C);
    EXPECT_EQ(list.GetElement(1)->b, 20);
    EXPECT_EQ(list.GetElement(2), nullptr);
    EXPECT_TRUE(list.RemoveElement(1, 0));
    EXPECT_TRUE(list.RemoveElement(0, 0));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetElement(0), nullptr);
    EXPECT_TRUE(list.InsertElement(&A, 0, 0, 3, 0));  // into an empty list
    list.ClearList();
    EXPECT_TRUE(order(list).empty());
}

TEST(CZUPointerList, CursorsAndSearch) {
    CZUPointerList list(1);
    list.InsertElement(&A, 1, 10, -1, 0);
    list.InsertElement(&B, 2, 20, -1, 0);
    list.InsertElement(&A, 3, 30, -1, 0);
    void* p;
    int a, b;
    EXPECT_EQ(list.GetNextElement(p, a, b, 1), 0);  // not started
    list.StartEnum(1);
    ASSERT_EQ(list.GetNextElement(p, a, b, 1), 1);
    EXPECT_EQ(p, &A);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 10);

    // Cursor 0 alongside: the enumerating thread changes the list with lockHeld and may search.
    list.StartEnum(0);
    list.StartEnum(0);  // already active: nothing happens
    ASSERT_EQ(list.GetNextElement(p, a, b, 0), 1);
    // A is stored at 0 and 2, and the search returns the first match.
    EXPECT_EQ(list.FindElementNumber(&A), 0);
    EXPECT_EQ(list.FindElementNumber(&B), 1);
    EXPECT_EQ(list.FindElementNumber(&C), -1);
    EXPECT_EQ(list.FindElementNumber(nullptr), -1);
    // Removing the element both cursors stand on moves them on.
    EXPECT_TRUE(list.RemoveElement(1, 1));
    // Both cursors had returned the first A and stood on B at index 1; with B gone, each goes on
    // to the second A, whose a is 3.
    ASSERT_EQ(list.GetNextElement(p, a, b, 0), 1);
    EXPECT_EQ(a, 3);
    ASSERT_EQ(list.GetNextElement(p, a, b, 1), 1);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(list.GetNextElement(p, a, b, 0), 0);
    // Cursor 0 has run out but is not ended, so its lock is still held and the last argument must
    // still be 1.
    EXPECT_TRUE(list.InsertElement(&D, 4, 40, -1, 1));
    list.EndEnum(0);
    list.EndEnum(1);
    EXPECT_EQ(order(list), (std::vector<void*>{&A, &A, &D}));
    EXPECT_EQ(list.FindElementNumber(&D), 2);
}

TEST(CZUPointerList, CursorZeroMakesOtherThreadsWait) {
    CZUPointerList list(1);
    list.InsertElement(&A, 1, 1, -1, 0);
    // From here to EndEnum(0) this thread holds the list, so the insert in the other thread
    // blocks.
    list.StartEnum(0);
    std::atomic<bool> inserted{false};
    std::thread other([&] {
        list.InsertElement(&B, 2, 2, -1, 0);
        inserted = true;
        // A cursor 0 enumeration from here waits too, and then sees the whole list.
        list.StartEnum(0);
        void* p;
        int a, b, n = 0;
        while (list.GetNextElement(p, a, b, 0))
            ++n;
        list.EndEnum(0);
        EXPECT_EQ(n, 2);
    });
    // Gives the other thread time to reach its insert before checking that it has not got through.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(inserted.load());
    EXPECT_EQ(list.GetCount(), 1);
    // Must come before the join: the other thread needs the lock to finish, so joining first would
    // wait forever.
    list.EndEnum(0);
    other.join();
    EXPECT_TRUE(inserted.load());
    EXPECT_EQ(list.GetCount(), 2);
}

TEST(CZUPointerList, DestroyedDuringEnumerationReleasesEverything) {
    auto* list = new CZUPointerList(1);
    list->InsertElement(&A, 0, 0, -1, 0);
    // Neither cursor is ended before the delete, so the destructor has to deal with both still
    // active.
    list->StartEnum(0);
    list->StartEnum(1);
    delete list;  // ASan reports a leak or a lock problem if anything is left
    CZUPointerList unlocked(0);
    unlocked.InsertElement(&A, 0, 0, -1, 0);
    unlocked.StartEnum(0);
    EXPECT_EQ(unlocked.FindElementNumber(&A), 0);
    unlocked.EndEnum(0);
}

TEST(CZUParameterList, TypedGettersAndDefaults) {
    CZUParameterList list;
    list.Add("x", "2.5");
    list.Add("y", "3.7");
    list.Add("neg", "-1.5");
    list.Add("f", "0.25");
    list.Add("flag", "yes");
    list.Add("one", "1");
    list.Add("color", "#FF8000");
    list.Add("align", "BottomLeft");
    list.Add("style", "italic");
    list.Add("x", "99");  // names repeat: the first wins
    list.Add(nullptr, "v");
    list.Add("n", nullptr);
    // Twelve Add calls leave ten entries: the second x is stored although lookups stop at the
    // first, while the null name and the null value are refused.
    EXPECT_EQ(list.GetCount(), 10);

    // Rounding goes to the nearest integer with halves to even: 2.5 gives 2, 3.7 gives 4 and -1.5
    // gives -2.
    EXPECT_EQ(list.GetInt("x", 0), 2);
    EXPECT_EQ(list.GetInt("y", 0), 4);
    EXPECT_EQ(list.GetInt("neg", 0), -2);
    EXPECT_EQ(list.GetInt("missing", 17), 17);
    EXPECT_EQ(list.GetInt(nullptr, 17), 17);
    EXPECT_FLOAT_EQ(list.GetFloat("f", 0), 0.25f);
    EXPECT_FLOAT_EQ(list.GetFloat("missing", 1.5f), 1.5f);

    EXPECT_TRUE(list.GetBool("flag", false));
    char out[32];
    list.GetStr("flag", out, "");
    EXPECT_STREQ(out, "YES");  // upper-cased in place by GetBool
    // The text 1 does not count as true, and an entry that exists overrides the default.
    EXPECT_FALSE(list.GetBool("one", true));
    EXPECT_TRUE(list.GetBool("missing", true));
    list.GetStr("missing", out, "def");
    EXPECT_STREQ(out, "def");
    EXPECT_EQ(list.GetStr("x", ZUString("d")).toStdString(), "2.5");
    EXPECT_EQ(list.GetStr("missing", ZUString("d")).toStdString(), "d");

    // Six hex digits carry no alpha, so a comes out as 1; FF gives red 255 / 255 = 1.
    ZUColorFloat c = list.GetColorFloat("color", nullptr);
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
    // With no entry and a null default the result is opaque black.
    ZUColorFloat black = list.GetColorFloat("missing", nullptr);
    EXPECT_EQ(black.r + black.g + black.b, 0.0f);
    EXPECT_EQ(black.a, 1.0f);
    ZUColorFloat red{1, 0, 0, 0.5f};
    EXPECT_EQ(list.GetColorFloat("missing", &red).a, 0.5f);

    EXPECT_EQ(list.GetTextAlign("align", textAlignCenter), textAlignBottomLeft);
    EXPECT_EQ(list.GetTextAlign("missing", textAlignTop), textAlignTop);
    // The entry exists but its text is no alignment, so the result is the unknown value; the
    // default serves missing names.
    EXPECT_EQ(list.GetTextAlign("style", textAlignTop), textAlignUnknown);
    EXPECT_EQ(list.GetTextStyle("style", textStylePlain), textStyleItalic);
    EXPECT_EQ(list.GetTextStyle("missing", textStyleBold), textStyleBold);
}

TEST(CZUParameterList, CapacityAndSetInt) {
    CZUParameterList list;
    // p0 to p100 make 101 calls, but the list holds 100 entries, so p100 is dropped.
    for (int i = 0; i < 101; ++i)
        list.Add((std::string("p") += std::to_string(i)).c_str(), "v");
    EXPECT_EQ(list.GetCount(), 100);
    EXPECT_EQ(list.GetStr("p100", ZUString("absent")).toStdString(), "absent");
    // Replacing the value of an existing name works even while the list is full.
    list.SetInt("p5", -42);
    EXPECT_EQ(list.GetInt("p5", 0), -42);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    // SetInt adds a name that is not there yet; the second call replaces the value, so the count
    // stays 1.
    list.SetInt("w", 7);
    list.SetInt("w", 8);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetInt("w", 0), 8);
}

}  // namespace
