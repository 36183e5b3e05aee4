// A KXB710 loader in memory, behind the link the loader is handed, on a
// virtual clock: time moves only as the run spends it (each call on the link,
// each byte on the wire, each sleep and wait), so a run takes microseconds of
// real time and always goes the same way.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "firmware_image.h"
#include "loader_protocol.h"
#include "serial_link.h"

// Microseconds; the loader reads whole milliseconds of it.
class VirtualClock {
  public:
    explicit VirtualClock(std::uint64_t startUs = 0) : nowUs_(startUs) {}
    std::uint64_t NowUs() const { return nowUs_; }
    void Advance(std::uint64_t us) { nowUs_ += us; }
    void AdvanceTo(std::uint64_t us) { nowUs_ = std::max(nowUs_, us); }
    // Makes the run read and spend this clock.
    void Drive(LoaderTimings& timings);

  private:
    std::uint64_t nowUs_;
};

// Where the device floods the line with bytes that are not 'G', faster than
// a writer can read them.
enum class ScriptedFlood { Never, BeforeRun, InsteadOfEraseEnd, InsteadOfHeaderAnswer };

// Where the line is lost (the device unplugged, the adapter gone).
enum class ScriptedHangUp {
    Never,
    AtFirstWakeUp,
    AtEraseStart,
    AtHeader,
    AtBlock,       // once block `hangUpBlock` arrived, before its acknowledgement
    AfterLastAck,  // as the last acknowledgement is read, before the final 'G' goes out
    AfterFinalGo,  // as a device whose own USB port restarts when it programs
};

// What the device does; the defaults make a well-behaved loader.
struct ScriptedBehaviour {
    std::vector<std::uint8_t> staleBytes;  // waiting before the run
    int answerAfterWakeUps = 1;            // 0: never answers the wake-up
    int answerBytes = 1;
    std::vector<std::uint8_t> eraseNoise;             // bytes sent during the erase, before its 'G'
    std::optional<std::uint32_t> eraseMs = 2;         // nullopt: the erase never ends
    std::optional<std::uint32_t> headerAnswerMs = 1;  // nullopt: the header is never answered
    std::vector<std::uint32_t> ackMs = {1};  // block k is acknowledged after ackMs[k % size]
    int stallAtBlock = 0;                    // never acknowledges this block (1-based)
    bool doubleAck = false;                  // two acknowledgement bytes per block
    ScriptedFlood flood = ScriptedFlood::Never;
    ScriptedHangUp hangUp = ScriptedHangUp::Never;
    int hangUpBlock = 0;
    std::vector<std::uint32_t> chatterGapsMs;  // bytes after the final 'G', each after its gap
};

// What the device received and did.
struct ScriptedRecord {
    int wakeUps = 0;  // 0xF0 bytes before the 'G' that starts the erase
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> blockBytes;
    int acksSent = 0;
    bool finalGo = false;
    int outOfTurnBytes = 0;  // bytes the loader did not expect at that point
    int bytesReceived = 0;
    bool hungUp = false;
    std::uint64_t finalGoAtUs = 0;
    std::uint64_t lastChatterAtUs = 0;

    int BlocksReceived() const { return static_cast<int>(blockBytes.size() / kBlockSize); }
};

class ScriptedDevice final : public SerialLink {
  public:
    // Wire time of one byte at 115200 baud, and what any call on the link costs.
    static constexpr std::uint64_t kByteUs = 87;
    static constexpr std::uint64_t kCallUs = 10;
    // A flood sends faster than the writer can take bytes.
    static constexpr std::uint64_t kFloodByteUs = 4;

    ScriptedDevice(VirtualClock& clock, ScriptedBehaviour behaviour);

    int Write(const void* data, int count) override;
    std::optional<std::uint8_t> ReadByte() override;
    int BytesWaiting() override;
    ComWaitResult WaitForInput(std::uint32_t ms) override;
    bool LineLost() override;

    const ScriptedRecord& Record() const { return record_; }

  private:
    enum class Stage { Waking, Erasing, Header, Blocks, Finishing, Finished };
    // In place of a byte: the line goes when this is due. Or'ed to a byte: the
    // line goes as soon as the writer has read it.
    static constexpr int kHangUpMark = -1;
    static constexpr int kThenHangUp = 0x100;

    void Receive(std::uint8_t byte);
    void ReceiveBlockByte(std::uint8_t byte);
    void Send(std::uint64_t dueUs, int byte) { pending_.emplace(dueUs, byte); }
    void SendAfterMs(std::uint32_t ms, int byte) { Send(clock_.NowUs() + ms * 1000ull, byte); }
    void StartFlood() { floodNextUs_ = clock_.NowUs(); }
    void HangUp();
    // Brings the line up to the clock: due flood bytes queued, a due hang-up done.
    void Settle();
    int Due() const;

    VirtualClock& clock_;
    const ScriptedBehaviour behaviour_;
    ScriptedRecord record_;
    Stage stage_ = Stage::Waking;
    bool answered_ = false;
    int blockCount_ = 0;
    std::optional<std::uint64_t> floodNextUs_;  // when the flood's next byte arrives
    int floodWaiting_ = 0;
    // What the device sends, by the time it arrives.
    std::multimap<std::uint64_t, int> pending_;
};
