/*
 * Wraps a real job renderer so that each render first reads the whole song file and searches its
 * bytes for the hook words. A match ends the process, by abort() on the calling thread or by
 * SIGSEGV raised on a helper thread that is joined. Otherwise the call is passed through: the
 * cancel flag is handed down, the real render runs, and its notes are taken back.
 */
#include "tests/server/hookedJobRenderer.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

class THookedJobRenderer : public TJobRenderer {
public:
    explicit THookedJobRenderer(std::unique_ptr<TJobRenderer> real) : real(std::move(real)) {}

    bool render(const std::string& midiPath, const std::string& param, const std::string& outputPath,
                std::string& extension, std::string& error) override {
        std::ifstream file(midiPath, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (bytes.find("quarvel-test-hook:abort") != std::string::npos)
            std::abort();
        if (bytes.find("quarvel-test-hook:segv") != std::string::npos)
            std::thread([] { std::raise(SIGSEGV); }).join();
        // This has to come before the real render, so a cancel set on this wrapper reaches the
        // work that actually runs.
        real->setCancelFlag(cancelFlag());
        const bool rendered = real->render(midiPath, param, outputPath, extension, error);
        notes = real->takeNotes();
        return rendered;
    }

private:
    std::unique_ptr<TJobRenderer> real;
};

} // namespace

std::unique_ptr<TJobRenderer> makeHookedJobRenderer(std::unique_ptr<TJobRenderer> real) {
    return std::make_unique<THookedJobRenderer>(std::move(real));
}
