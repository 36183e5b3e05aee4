#include "messages.h"

std::string PortOpenFailedMessage(const std::string& reason) {
    return std::string(kMessagePortOpenFailed) + "\r\n" + reason;
}

std::string AckTimeoutMessage(int block) {
    const std::string number = std::to_string(block);
    return "ブロック " + number + " の応答がありません\r\nThe device did not acknowledge block " +
           number + ".";
}

std::string TraceLogWarning(const std::string& reason) {
    return "log.txt を作成できません\r\nlog.txt could not be written: " + reason;
}
