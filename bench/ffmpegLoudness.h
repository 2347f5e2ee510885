#pragma once
// What the render benchmarks ask of the command line: a command's whole output, and ffmpeg's own
// loudness measurement of a file (its ebur128 filter), the independent check of the service's.

#include <cstdio>
#include <regex>
#include <string>

// Standard output of a shell command; "\ncommand failed" is appended when it ends with an error.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    if (::pclose(pipe) != 0)
        output += "\ncommand failed";
    return output;
}

// The summary of ffmpeg's ebur128 filter: integrated loudness (LUFS) and true peak (dBTP) as
// ffmpeg prints them ("-inf" for silence), "" where the summary has none.
struct TFfmpegLoudness {
    std::string integrated, truePeak;
};

inline TFfmpegLoudness ffmpegLoudness(const std::string& path) {
    std::string output =
        commandOutput("ffmpeg -hide_banner -nostats -i '" + path + "' -af ebur128=peak=true -f null - 2>&1");
    const std::size_t summary = output.rfind("Summary:");
    output = summary == std::string::npos ? "" : output.substr(summary);
    std::smatch integrated, peak;
    std::regex_search(output, integrated, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)"));
    std::regex_search(output, peak, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)"));
    return {integrated.empty() ? "" : integrated[1].str(), peak.empty() ? "" : peak[1].str()};
}
