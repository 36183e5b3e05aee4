// `kxb710 info`: what writing an image file would send, and what looks wrong
// in it.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "image_report.h"
#include "json_front.h"
#include "options.h"

namespace {

constexpr char kInfoExamples[] =
    "Examples:\n"
    "  kxb710 info dsp.k7d\n\n";

struct InfoOptions {
    std::string imagePath;
    bool json = false;
};

}  // namespace

// The parser writes into the fields of a shared InfoOptions, and the returned function holds a
// share of it, so the values outlive this call. They are read only when that function runs, which
// has to be after parsing.
AddedCommand AddInfoCommand(CLI::App& app) {
    const auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand(
        "info", "Show what writing an image file would send, and what looks wrong in it");
    info->footer(Footer(kInfoExamples, kInfoExitCodeHelp));
    info->add_option("FILE", options->imagePath, "The image file")->required();
    info->add_flag("--json", options->json,
                   "Print one JSON object of type \"image\" instead (docs/json-lines.md)");
    return {info, [options] {
                // Only the JSON form asks for StandardOutputForJsonLines(), since that call
                // changes the mode of standard output on Windows. Errors go to standard error in
                // both forms.
                return options->json ? ReportImageFileAsJson(options->imagePath,
                                                             StandardOutputForJsonLines(), stderr)
                                     : ReportImageFile(options->imagePath, stdout, stderr);
            }};
}
