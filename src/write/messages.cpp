#include "messages.h"

std::string PortOpenFailedMessage(const std::string& reason) {
    return std::string(kMessagePortOpenFailed) + "\r\n" + reason;
}

std::string AckTimeoutMessage(int block) {
    const std::string number = std::to_string(block);
    return "ブロック " + number + " の応答がありません\r\nThe device did not acknowledge block " +
           number + ".";
}

std::string LatencyTimerWarning(std::uint32_t ms) {
    const std::string number = std::to_string(ms);
    return "USBシリアル変換器の遅延タイマーが " + number +
           " ms のため、書き込みに時間がかかります\r\n"
           "The USB serial adapter's latency timer is " +
           number +
           " ms, which slows the write. To lower it: Device Manager, Ports (COM & LPT), this "
           "port, Properties, Port Settings, Advanced, Latency Timer (msec): 1.";
}

std::string TraceLogWarning(const std::string& reason) {
    return "log.txt を作成できません\r\nlog.txt could not be written: " + reason;
}
