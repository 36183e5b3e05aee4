// A station profile is a file a line's engineer writes by hand: whatever it
// holds, reading it must either give a usable profile or refuse it with a
// message that names the file, never crash.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "fuzz_check.h"
#include "sha256.h"
#include "station_profile.h"

namespace fs = std::filesystem;

namespace {

// A folder of this run's own for the profile file, gone when the run ends.
class ScratchProfile {
  public:
    ScratchProfile()
        : folder_(fs::temp_directory_path() / ("kxb-profile-fuzz-" + std::to_string(getpid()))) {
        fs::create_directories(folder_);
    }
    ~ScratchProfile() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string Path() const { return (folder_ / "line.toml").string(); }

  private:
    fs::path folder_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchProfile scratch;
    {
        std::ofstream file(scratch.Path(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string error;
    StationProfile profile;
    if (!ReadStationProfile(scratch.Path(), &profile, &error)) {
        FuzzCheck(error.starts_with(scratch.Path() + ":"), "a refusal names the file");
        return 0;
    }
    FuzzCheck(!profile.images.empty(), "an accepted profile names an image");
    for (const ProfileImage& image : profile.images) {
        FuzzCheck(!image.file.empty(), "an accepted profile names every image's file");
        FuzzCheck(IsSha256Hex(image.sha256), "an accepted profile holds 64 hexadecimal digits");
    }
    FuzzCheck(!profile.ports.empty(), "an accepted profile has a port");
    for (const std::string& port : profile.ports) {
        FuzzCheck(!port.empty(), "no port of an accepted profile is empty");
    }
    FuzzCheck(!profile.settleSeconds ||
                  (*profile.settleSeconds >= 0 && *profile.settleSeconds <= kMaxSettleSeconds),
              "an accepted profile's settle is 0 to 3600 seconds");
    return 0;
}
