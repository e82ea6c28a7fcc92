// The loaded-image map: recording image-class events and naming addresses.
#include <gtest/gtest.h>

#include <vector>

#include "event_builder.h"

namespace {

WideString Text(const WCHAR* text)
{
    return text == nullptr ? WideString(KSV_W("<none>")) : WideString(text);
}

// Counts nodes, not distinct images: an unload or a repeated load of the same image adds to the
// result.
size_t NodeCount(const LoadedImageList& images)
{
    size_t count = 0;
    for (const LoadedImage* node = images.Newest(); node != nullptr; node = node->Next) {
        ++count;
    }
    return count;
}

class LoadedImageListTest : public AnalysisFixture {
protected:
    // The pointer size is set again on each call, so one given for an earlier event does not carry
    // over. Version 0 and 1 payloads have the same layout for either size, which is why tests may
    // build them with 4 and record them under the default 8.
    void Record(const TestEvent& event, ULONG pointerSize = 8)
    {
        Configure([&](AnalysisSettings& s) { s.Report.TracePointerSize = pointerSize; });
        Manager->HandleImageLoadEvent(event.get());
    }
};

TEST_F(LoadedImageListTest, RangeIncludesBothEnds)
{
    // Base 0x1000 plus size 0x100 gives the upper bound 0x1100. The cases probe both bounds, the
    // inside, and one address beyond each end.
    Record(ImageEvent(0, 4, 0x1000, 0x100, KSV_W("x.sys")));
    const struct {
        ULONG address;
        const WCHAR* name;
    } cases[] = {
        {0x0FFF, KSV_W("<none>")},
        {0x1000, KSV_W("x.sys")},
        {0x1080, KSV_W("x.sys")},
        {0x1100, KSV_W("x.sys")},  // one past the last byte still belongs
        {0x1101, KSV_W("<none>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << c.address);
        EXPECT_EQ(Text(Manager->GetImages().FindImageName(c.address)), WideString(c.name));
    }
}

TEST_F(LoadedImageListTest, EndOfRangeIsComputedIn32Bits)
{
    // Base + size wraps past 2^32 to 0x0F, so no address meets both bounds;
    // a wider sum would take in the top of the range.
    Record(ImageEvent(0, 4, 0xFFFFFFF0u, 0x1F, KSV_W("wrap.sys")));
    // Each probe meets just one bound: 0xFFFFFFF8 is above the base but also above the wrapped end
    // 0x0F, while 0x0F equals that end but lies below the base.
    EXPECT_EQ(Text(Manager->GetImages().FindImageName(0xFFFFFFF8u)), KSV_W("<none>"));
    EXPECT_EQ(Text(Manager->GetImages().FindImageName(0x0F)), KSV_W("<none>"));
}

// Each version in the platform's own layout, for 32- and 64-bit traces. A
// 64-bit trace's base has high bits set; the map keeps the low 32.
TEST_F(LoadedImageListTest, ReadsEveryVersionInItsPublishedLayout)
{
    const struct {
        USHORT version;
        ULONG pointerSize;
        ULONG64 base;
        ULONG64 size;
    } cases[] = {
        {0, 4, 0x80A00000, 0x8000},          {1, 4, 0x80A00000, 0x8000},
        {1, 8, 0x80A00000, 0x8000},          {2, 4, 0x80A00000, 0x8000},
        {2, 8, 0xFFFFF88080A00000, 0x8000},  {3, 4, 0x80A00000, 0x8000},
        {3, 8, 0xFFFFF88080A00000, 0x8000},  {4, 8, 0xFFFFF88080A00000, 0x8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", pointer size " << c.pointerSize);
        // Without this, an event that was not recorded would leave the previous case's node as the
        // newest, and the checks below could pass on it.
        Manager->CloseLogFiles();
        Record(ImageEvent(c.version, c.pointerSize, c.base, c.size, KSV_W("\\SystemRoot\\System32\\drivers\\hdaudbus.sys")),
               c.pointerSize);
        ASSERT_NE(Manager->GetImages().Newest(), nullptr);
        EXPECT_EQ(Manager->GetImages().Newest()->ImageBase, 0x80A00000u);
        EXPECT_EQ(Manager->GetImages().Newest()->ImageSize, 0x8000u);
        EXPECT_EQ(Text(Manager->GetImages().Newest()->FileName), KSV_W("hdaudbus.sys"));
        // The inclusive end is 0x80A00000 + 0x8000 = 0x80A08000, so this address still has the
        // name and the next one has none.
        EXPECT_EQ(Text(Manager->GetImages().FindImageName(0x80A08000u)), KSV_W("hdaudbus.sys"));
        EXPECT_EQ(Text(Manager->GetImages().FindImageName(0x80A08001u)), KSV_W("<none>"));
    }
}

TEST_F(LoadedImageListTest, NameIsTheLastPathComponent)
{
    // Longer than a node's name can be: the cases below expect such a name to be cut to its first
    // 255 units.
    const WideString longName(300, static_cast<WCHAR>('n'));
    // The name starts after the last backslash, or at the start of the path if there is none; a
    // trailing backslash therefore leaves it empty. The last two rows sit on either side of the
    // limit: 255 units are kept whole, and 256 lose one.
    const struct {
        WideString path;
        bool terminated;
        WideString name;
    } cases[] = {
        {KSV_W("\\SystemRoot\\system32\\drivers\\x.sys"), true, KSV_W("x.sys")},
        {KSV_W("ntoskrnl.exe"), true, KSV_W("ntoskrnl.exe")},
        {KSV_W("\\hal.dll"), true, KSV_W("hal.dll")},
        {KSV_W("\\Device\\HarddiskVolume2\\"), true, KSV_W("")},
        {KSV_W(""), true, KSV_W("")},
        {KSV_W("\\drivers\\open.sys"), false, KSV_W("open.sys")},  // the payload ends the path
        {KSV_W("C:\\dir\\") + longName, true, longName.substr(0, 255)},
        {longName.substr(0, 255), true, longName.substr(0, 255)},
        {longName.substr(0, 256), false, longName.substr(0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "path of " << c.path.size() << " units, ending "
                                        << static_cast<int>(c.path.empty() ? 0 : c.path.back()));
        Manager->CloseLogFiles();
        // Built from ImagePayload because ImageEvent has no way to leave out the terminator. The
        // event's version stays at its default 0, which matches the version 0 payload.
        Record(TestEvent(ImageLoadGuid, ImageLoadType, 1, ImagePayload(0, 4, 0x1000, 0x10, c.path, c.terminated)));
        ASSERT_NE(Manager->GetImages().Newest(), nullptr);
        EXPECT_EQ(Text(Manager->GetImages().Newest()->FileName), c.name);
        // The last unit has to be zero even for a name that was cut, or a reader of FileName would
        // run past the array.
        EXPECT_EQ(Manager->GetImages().Newest()->FileName[ImageNameCapacity - 1], 0);
    }
}

TEST_F(LoadedImageListTest, NewestRecordedImageWinsAnOverlap)
{
    // a.sys covers 0x10000 to 0x11000 and b.sys 0x10800 to 0x11800, so 0x10900 lies in both, and
    // 0x10400 and 0x11700 in one each.
    Record(ImageEvent(1, 4, 0x10000, 0x1000, KSV_W("\\a.sys")));
    Record(ImageEvent(1, 4, 0x10800, 0x1000, KSV_W("\\b.sys")));
    EXPECT_EQ(Text(Manager->GetImages().FindImageName(0x10400)), KSV_W("a.sys"));
    EXPECT_EQ(Text(Manager->GetImages().FindImageName(0x10900)), KSV_W("b.sys"));
    EXPECT_EQ(Text(Manager->GetImages().FindImageName(0x11700)), KSV_W("b.sys"));

    // An unload of a.sys is an image-class event too: one more node, and the
    // overlap now names a.sys again.
    Record(ImageEvent(1, 4, 0x10000, 0x1000, KSV_W("\\a.sys"), ImageUnloadType));
    // Three nodes show that the unload neither removed a.sys nor replaced its first node. The
    // address 0x11700 is past the end of a.sys, so b.sys still answers there.
    EXPECT_EQ(NodeCount(Manager->GetImages()), 3u);
    EXPECT_EQ(Text(Manager->GetImages().FindImageName(0x10900)), KSV_W("a.sys"));
    EXPECT_EQ(Text(Manager->GetImages().FindImageName(0x11700)), KSV_W("b.sys"));
}

TEST_F(LoadedImageListTest, FreeEmptiesTheListUntilTheNextEvent)
{
    Record(ImageEvent(0, 4, 0x1000, 0x100, KSV_W("x.sys")));
    Record(ImageEvent(0, 4, 0x2000, 0x100, KSV_W("y.sys")));
    Manager->CloseLogFiles();
    EXPECT_EQ(Manager->GetImages().Newest(), nullptr);
    EXPECT_EQ(Manager->GetImages().FindImageName(0x1000), nullptr);
    EXPECT_EQ(Manager->GetImages().FindImageName(0x2000), nullptr);

    // Reuses the range of y.sys under a new name; the lookup at 0x1000 then shows that the new
    // event did not bring the earlier images back.
    Record(ImageEvent(0, 4, 0x2000, 0x100, KSV_W("z.sys")));
    EXPECT_EQ(Text(Manager->GetImages().FindImageName(0x2000)), KSV_W("z.sys"));
    EXPECT_EQ(Manager->GetImages().FindImageName(0x1000), nullptr);
}

// Many overlapping images, nested, equal, adjacent, at the top of the
// address space and wrapping past it: every lookup, at every range edge and
// between, names what a walk of the list from the newest node names.
TEST_F(LoadedImageListTest, LookupAgreesWithAWalkOfTheListAmidOverlaps)
{
    // Order matters, since later rows win. Size 0 covers the single address 0x20000; 0xFFFFFF00 +
    // 0xFF ends exactly at 0xFFFFFFFF; 0xFFFFFFF0 + 0x20 wraps to 0x10 and matches nothing. The
    // row at 0x9000 reaches 0x29000 and so hides many earlier ranges.
    const struct {
        ULONG base;
        ULONG size;
    } images[] = {
        {0x10000, 0x1000}, {0x10800, 0x1000}, {0x10400, 0x100}, {0x10000, 0x1000}, {0x11000, 0x10},
        {0x0FFF0, 0x20},   {0x20000, 0},      {0x10450, 0x8000}, {0xFFFFFF00u, 0xFF}, {0xFFFFFFF0u, 0x20},
        {0, 0x10},         {0x10500, 0x50},   {0x9000, 0x20000}, {0x10600, 0x1},     {0x11000, 0x1000},
    };
    // The reference answer: the first match from the newest node, with both ends included and the
    // sum cut to 32 bits like the lookup's own.
    auto walk = [this](ULONG address) -> const WCHAR* {
        for (const LoadedImage* node = Manager->GetImages().Newest(); node != nullptr; node = node->Next) {
            const ULONG end = node->ImageBase + node->ImageSize;
            if (node->ImageBase <= address && address <= end) {
                return node->FileName;
            }
        }
        return nullptr;
    };
    // The probes pile up over the loop, so the edges of earlier images are looked up again after
    // each later image.
    std::vector<ULONG> probes = {0xFFFFFFFFu};
    int index = 0;
    for (const auto& image : images) {
        // Each image gets its own last letter, from "ia" to "io", so that even two equal ranges
        // can be told apart by name.
        WCHAR name[16] = {KSV_W('\\'), KSV_W('i'), static_cast<WCHAR>(KSV_W('a') + index++), 0};
        Record(ImageEvent(0, 4, image.base, image.size, name));
        for (const ULONG edge : {image.base, image.base + image.size}) {
            // Adding 0xFFFFFFFF subtracts one in 32-bit arithmetic, so each edge is probed just
            // below, on and just above; below address 0 the probe becomes 0xFFFFFFFF.
            for (const ULONG delta : {0xFFFFFFFFu, 0u, 1u}) {
                probes.push_back(edge + delta);
            }
        }
        for (const ULONG address : probes) {
            SCOPED_TRACE(testing::Message() << "after " << index << " images, address 0x" << std::hex << address);
            EXPECT_EQ(Text(Manager->GetImages().FindImageName(address)), Text(walk(address)));
        }
    }
}

// A payload without the fields before the path adds no node; one that ends
// right where the path would begin gives an image with an empty name.
TEST_F(LoadedImageListTest, ShortPayloads)
{
    // The fields before the path take 8 bytes in version 0, 12 in version 1, and from version 2 on
    // 44 or 56 bytes by pointer size. Each limit is tried together with one byte less.
    const struct {
        USHORT version;
        ULONG pointerSize;
        size_t length;
        bool recorded;
    } cases[] = {
        {0, 4, 0, false}, {0, 4, 7, false},  {0, 4, 8, true},  {1, 4, 11, false}, {1, 4, 12, true},
        {2, 4, 43, false}, {2, 4, 44, true}, {2, 8, 55, false}, {3, 8, 56, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", pointer size " << c.pointerSize << ", "
                                        << c.length << " bytes");
        Manager->CloseLogFiles();
        Payload payload = ImagePayload(c.version, c.pointerSize, 0x5000, 0x100, KSV_W("\\x.sys"));
        // Cuts off the path, and in the shorter cases part of the fields too; the event's
        // MofLength follows the reduced size.
        payload.Data.resize(c.length);
        Record(TestEvent(ImageLoadGuid, ImageLoadType, 1, payload, c.version), c.pointerSize);
        if (c.recorded) {
            ASSERT_NE(Manager->GetImages().Newest(), nullptr);
            EXPECT_EQ(Text(Manager->GetImages().FindImageName(0x5000)), KSV_W(""));
        } else {
            EXPECT_EQ(Manager->GetImages().Newest(), nullptr);
        }
    }
}

TEST_F(LoadedImageListTest, DispatcherReadsImagesByTheTracePointerSize)
{
    // Replaces the fixture's pointer size of 8. In a version 2 payload the path starts at byte 44
    // for 4-byte pointers and at 56 for 8-byte ones, so the name comes out right only if the
    // dispatcher's path uses this setting.
    Configure([&](AnalysisSettings& s) { s.Report.TracePointerSize = 4; });
    Dispatch(ImageEvent(2, 4, 0x80A00000, 0x8000, KSV_W("\\SystemRoot\\system32\\drivers\\usbaudio.sys")));
    EXPECT_EQ(Text(Manager->GetImages().FindImageName(0x80A00010u)), KSV_W("usbaudio.sys"));
}

}  // namespace
