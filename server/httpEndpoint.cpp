/*
 * Serves the service over cpp-httplib: GET and POST on the script path, the home page, and the
 * add-funds page with its form. GET commands go to the service as request keys. A reply that
 * carries a file descriptor is streamed by a content provider that reads by offset and settles the
 * download through the reply's callback. POST uploads skip httplib's multipart handling: a
 * pre-routing hook swaps the content type so the raw body reaches a content reader that feeds an
 * upload intake. The call order is `bind`, then `run` (which blocks), with `stop` called from
 * elsewhere.
 */
#include "server/httpEndpoint.h"

#include "server/servicePages.h"
#include "server/uploadIntake.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

namespace {

const char* const scriptPath = "/cgi-bin/wmn.pl";
const char* const originalTypeHeader = "X-Quarvel-Original-Content-Type";
// Added to the MIDI size limit for the payload maximum, so a body whose file sits right at the
// limit still fits with its fields and boundaries.
constexpr std::size_t multipartOverhead = 64 * 1024; // fields, part heads and boundaries

TRequestKeys requestKeys(const httplib::Request& request) {
    TRequestKeys keys;
    // `emplace` does not overwrite, so for "a=1&a=2" the key a keeps 1.
    for (const auto& [name, value] : request.params)
        keys.emplace(name, value); // the first of repeated keys counts
    return keys;
}

// An open audio file handed to httplib; closed when the response is done, and the download
// settled: charged once its last byte was handed to the connection, released otherwise.
struct TOpenFile {
    TOpenFile(int descriptor, long long size, std::function<void(bool)> finished)
        : descriptor(descriptor), size(size), finished(std::move(finished)) {}
    // If neither provider callback settled the download, the destructor releases it as not
    // delivered.
    ~TOpenFile() {
        if (descriptor >= 0)
            ::close(descriptor);
        end(false);
    }
    void end(bool delivered) {
        // `exchange` clears the callback before calling it, so the download is settled at most
        // once; a later `end`, from the release hook or the destructor, does nothing.
        if (finished)
            std::exchange(finished, nullptr)(delivered);
    }
    int descriptor;
    long long size;
    std::function<void(bool)> finished;
};

} // namespace

THttpEndpoint::THttpEndpoint(TConversionService& service)
    : service(service), server(std::make_unique<httplib::Server>()) {
    install();
}

THttpEndpoint::~THttpEndpoint() = default;

void THttpEndpoint::install() {
    // At least 64 threads, else four per hardware thread: 32 hardware threads give 128. A
    // `hardware_concurrency` of 0 also gives 64.
    const unsigned threads = std::max(64u, std::thread::hardware_concurrency() * 4);
    server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // The POST handler reads a 413 status as the transport refusing a body over this length.
    server->set_payload_max_length(static_cast<std::size_t>(service.config().maxMidiBytes) +
                                   multipartOverhead);
    server->set_keep_alive_max_count(1000);
    // Headers and body leave in separate writes; without this, Nagle's algorithm holds the
    // body until the client's delayed acknowledgement on a kept-alive connection.
    server->set_tcp_nodelay(true);

    // httplib hands every multipart body to its own parser, which collects it; ours streams it
    // to disk and enforces the limits while bytes arrive. So the upload's content type is put
    // aside before routing and handed to our parser.
    server->set_pre_routing_handler([](const httplib::Request& constRequest, httplib::Response&) {
        // The hook only gets a const request, but its headers must change before routing picks how
        // the body is read.
        auto& request = const_cast<httplib::Request&>(constRequest);
        // Any client-sent copy of the private header is removed first, so the upload handler only
        // sees the value set here.
        request.headers.erase(originalTypeHeader);
        if (request.method == "POST" && request.path == scriptPath) {
            const std::string type = request.get_header_value("Content-Type");
            request.headers.erase("Content-Type");
            // With a non-multipart type, httplib passes the body to the content reader unparsed;
            // the real type travels in the private header.
            request.headers.emplace("Content-Type", "application/octet-stream");
            request.headers.emplace(originalTypeHeader, type);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server->Get(scriptPath, [this](const httplib::Request& request, httplib::Response& response) {
        TReply reply = service.handle(requestKeys(request));
        if (reply.fileDescriptor < 0) {
            response.set_content(reply.text, "text/plain");
            return;
        }
        auto file =
            std::make_shared<TOpenFile>(reply.fileDescriptor, reply.fileSize, std::move(reply.finished));
        response.set_content_provider(
            static_cast<std::size_t>(reply.fileSize), reply.contentType,
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char buffer[65536];
                // `pread` reads at the given offset without moving a shared file position, at most
                // 64 KiB per call.
                const ssize_t count = ::pread(file->descriptor, buffer, std::min(length, sizeof buffer),
                                              static_cast<off_t>(offset));
                // A failed or empty read, or a failed write, ends the response; the release hook
                // then settles the download as not delivered.
                if (count <= 0 || !sink.write(buffer, static_cast<std::size_t>(count)))
                    return false;
                // For a 100000-byte file, the first call reads 65536 at offset 0 and the second
                // 34464 at 65536; their sum equals the size, so the download counts as delivered.
                if (static_cast<long long>(offset) + count == file->size)
                    file->end(true);
                return true;
            },
            [file](bool) { file->end(false); });
    });

    server->Post(scriptPath, [this](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
        TUploadIntake intake(service, request.get_header_value(originalTypeHeader));
        const bool complete =
            reader([&](const char* data, std::size_t size) { return intake.feed(data, size); });
        // The status is read before being reset to 200, so even a size refusal is answered as a
        // 200 with a plain-text line.
        const bool tooLarge = response.status == 413;
        response.status = 200;
        response.set_content(intake.finish(complete, tooLarge), "text/plain");
    });

    server->Get("/", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(homePage(service.config()), "text/html; charset=utf-8");
    });
    server->Get("/addfunds.html", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(addFundsPage(service.config(), "", false), "text/html; charset=utf-8");
    });
    server->Post("/addfunds.html", [this](const httplib::Request& request, httplib::Response& response) {
        response.set_content(addFundsSubmit(service, request.get_param_value("email"),
                                            request.get_param_value("password"),
                                            request.get_param_value("amount")),
                             "text/html; charset=utf-8");
    });
}

int THttpEndpoint::bind(const std::string& host, int port) {
    // With port 0, httplib picks a free port and returns it, or -1 on failure.
    if (port == 0)
        return server->bind_to_any_port(host);
    return server->bind_to_port(host, port) ? port : -1;
}

bool THttpEndpoint::run() {
    // Blocks while serving; returns once `stop` is called or listening fails.
    return server->listen_after_bind();
}

void THttpEndpoint::stop() {
    server->stop();
}
