// The bridge's own streams and threads: a set of numbered volumes read as one stream,
// the output stream, and the worker thread whose calls run on the thread that waits.
#include "TestSupport.h"
#include "qel7zip.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace vesk;
using namespace vesk::sevenzip;
using namespace vesk::test;

namespace {

std::string ReadAt(TInStream& In, std::int64_t Position, std::uint32_t Size) {
    std::uint64_t at = 0;
    EXPECT_EQ(In.Seek(Position, 0, &at), S_OK);
    std::string out(Size, '\0');
    std::uint32_t got = 0;
    EXPECT_EQ(In.Read(out.data(), Size, &got), S_OK);
    out.resize(got);
    return out;
}

TEST(SevenZipStreams, AVolumeSetIsOneStream) {
    TTempDir dir;
    WriteFileText(dir / "x.7z.001", std::string(1000, 'a'));
    WriteFileText(dir / "x.7z.002", std::string(1000, 'b'));
    WriteFileText(dir / "x.7z.003", std::string(600, 'c'));
    auto in = MakeComObject<TInStream>(dir / "x.7z.001");
    EXPECT_TRUE(in->VolumeSet());
    std::uint64_t size = 0;
    EXPECT_EQ(in->GetSize(&size), S_OK);
    EXPECT_EQ(size, 2600u);
    // Position 2,500 lies in the third volume, 500 bytes in.
    std::uint64_t at = 0;
    EXPECT_EQ(in->Seek(2500, 0, &at), S_OK);
    EXPECT_EQ(at, 2500u);
    EXPECT_EQ(in->Volume(), 3);
    EXPECT_EQ(in->FileName(), dir / "x.7z.003");
    EXPECT_EQ(in->FileSize(), 600);
    EXPECT_EQ(in->FileStream()->Position(), 500);
    EXPECT_EQ(ReadAt(*in, 2500, 200), std::string(100, 'c'));
    // Reads end at a volume's end; the next read goes on in the next volume.
    EXPECT_EQ(ReadAt(*in, 900, 300), std::string(100, 'a'));
    std::string next(300, '\0');
    std::uint32_t got = 0;
    EXPECT_EQ(in->Read(next.data(), 300, &got), S_OK);
    EXPECT_EQ(next.substr(0, got), std::string(300, 'b'));
    EXPECT_EQ(in->Volume(), 2);
    // From the end and from the current position.
    EXPECT_EQ(in->Seek(-10, 2, &at), S_OK);
    EXPECT_EQ(at, 2590u);
    EXPECT_EQ(in->Seek(-1590, 1, &at), S_OK);
    EXPECT_EQ(at, 1000u);
    EXPECT_EQ(ReadAt(*in, 1000, 1), "b");
    EXPECT_EQ(in->Seek(0, 3, &at), E_FAIL);
    EXPECT_EQ(in->Seek(-1, 0, &at), E_FAIL);
    // Past the set: the volume is missing.
    EXPECT_EQ(in->Seek(3500, 0, &at), E_FAIL);
    EXPECT_EQ(in->Seek(2600, 0, &at), S_OK); // its very end
}

TEST(SevenZipStreams, WhichNamesStartAVolumeSet) {
    TTempDir dir;
    struct TCase {
        const char* Name;
        bool Set;
        const char* Second;
        bool SetWithoutRarParts; // as the wizard's bridge reads it
    };
    const TCase cases[] = {
        {"a.7z.001", true, "a.7z.002", true},
        {"a.7z.002", false, "", false},
        {"a.7z.0001", false, "", false},
        {"Backup.PART01.RAR", true, "Backup.PART02.RAR", false},
        {"b.part01.rar", true, "b.part02.rar", false},
        {"c.rar", false, "", false},
        {"d.part1.rar", false, "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileText(dir / c.Name, "x");
        auto in = MakeComObject<TInStream>(dir / c.Name);
        EXPECT_EQ(in->VolumeSet(), c.Set);
        if (c.Set) {
            EXPECT_EQ(in->VolumeName(2), dir / c.Second);
        }
        EXPECT_EQ(MakeComObject<TInStream>(dir / c.Name, false)->VolumeSet(), c.SetWithoutRarParts);
    }
    EXPECT_TRUE(vesk::SevenZipBridge().RarPartVolumes());
    EXPECT_FALSE(WizardSevenZipBridge().RarPartVolumes());
    EXPECT_THROW(MakeComObject<TInStream>(dir / "missing.7z"), EFOpenError);
    // An empty first volume makes no set: it is read as the empty file it is.
    WriteFileText(dir / "e.7z.001", "");
    WriteFileText(dir / "e.7z.002", "second");
    auto empty = MakeComObject<TInStream>(dir / "e.7z.001");
    EXPECT_FALSE(empty->VolumeSet());
    std::uint64_t size = 1;
    EXPECT_EQ(empty->GetSize(&size), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ReadAt(*empty, 0, 10), "");
    EXPECT_EQ(ReadAt(*empty, 100, 10), "");
}

TEST(SevenZipStreams, TheOutputStreamWritesSeeksAndCuts) {
    TTempDir dir;
    const int fd = ::open((dir / "out.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto out = MakeComObject<TOutStream>(fd, dir / "out.bin");
    std::uint32_t done = 0;
    EXPECT_EQ(out->Write("hello world", 11, &done), S_OK);
    EXPECT_EQ(done, 11u);
    std::uint64_t at = 0;
    EXPECT_EQ(out->Seek(0, 0, &at), S_OK);
    EXPECT_EQ(out->Write("J", 1, &done), S_OK);
    EXPECT_EQ(out->SetSize(5), S_OK);
    EXPECT_EQ(out->Seek(0, 3, &at), E_FAIL);
    EXPECT_EQ(ReadFileText(dir / "out.bin"), "Jello");
    // The library's own queries find the interfaces.
    void* face = nullptr;
    EXPECT_EQ(out->QueryInterface(IID_ISequentialOutStream, &face), S_OK);
    EXPECT_EQ(face, out->AsOutStream());
    static_cast<IOutStream*>(face)->Release();
    EXPECT_EQ(out->QueryInterface(IID_IInStream, &face), E_NOINTERFACE);
    EXPECT_EQ(face, nullptr);
}

class TRoutineThread : public TBaseThread {
public:
    explicit TRoutineThread(std::function<void(TRoutineThread&)> Body) : FBody(std::move(Body)) {}

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TRoutineThread&)> FBody;
};

TEST(SevenZipStreams, WorkerCallsRunOnTheWaitingThread) {
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<int> onWaiter{0};
    std::atomic<int> raised{0};
    TRoutineThread thread([&](TRoutineThread& T) {
        // Several threads of the library may ask at once; they take turns.
        std::vector<std::thread> helpers;
        for (int i = 0; i < 4; ++i) {
            helpers.emplace_back([&] {
                for (int k = 0; k < 25; ++k) {
                    T.Synchronize([&] { onWaiter += std::this_thread::get_id() == self; });
                }
            });
        }
        for (auto& h : helpers) {
            h.join();
        }
        try {
            T.Synchronize([] { throw std::runtime_error("answer failed"); });
        } catch (const std::runtime_error&) {
            ++raised;
        }
    });
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(onWaiter, 100);
    EXPECT_EQ(raised, 1);
    // On the waiting thread itself a call runs in place.
    bool ran = false;
    thread.Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(SevenZipStreams, AnEventPumpKeepsTheWaitingThreadsEventsRunning) {
    std::atomic<int> wakes{0};
    int pumped = 0;
    SetSevenZipEventPump({[&] { ++wakes; },
                          [&] {
                              ++pumped;
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          }});
    int served = 0;
    TRoutineThread thread([&](TRoutineThread& T) {
        for (int i = 0; i < 5; ++i) {
            T.Synchronize([&] { ++served; });
        }
    });
    thread.Start();
    thread.WaitFor();
    SetSevenZipEventPump({});
    EXPECT_EQ(served, 5);
    EXPECT_GE(wakes, 6); // each call, and the end
    EXPECT_GE(pumped, 1);
}

} // namespace
