/*
 * Runs the Python test server as a child process and talks to it through the child's standard
 * output and a request log. The constructor builds the command line, starts it with StartChild,
 * reads the start lines up to READY to learn the HTTP and HTTPS ports, and throws if they are
 * missing; the destructor sends SIGTERM and reaps the child. Requests parses the JSON-lines log
 * that the server writes into the scratch folder. Certificates are made once per process by
 * running the same script with --make-certs, and are shared through a per-day folder in the build
 * tree.
 */
#include "common/TestServer.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Norvale::Testing
{
namespace
{
// Starts argv[0] (looked up in PATH) with its stdout on a pipe; returns the child and the pipe's read end.
pid_t StartChild(const std::vector<std::string>& arguments, int& readEnd)
{
    // const_cast is needed only because execvp takes char*; the strings are not changed, and they
    // must live until the exec.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps the pipe from leaking into other children; the copy made by dup2 onto stdout
    // does not carry the flag, so the server can still write to it.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0)
    {
        // The server must not outlive a test program that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(fds[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        // 127 when exec fails; the parent then sees end of output and no start lines.
        _exit(127);
    }
    // Closing the parent's copy of the write end lets read return 0 once the child exits, which
    // ends ReadStartLines early.
    close(fds[1]);
    readEnd = fds[0];
    return pid;
}

int WaitForExit(pid_t pid)
{
    int status = 0;
    // Retries on EINTR; any other waitpid error leaves status at 0, which reads as exit code 0.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads stdout lines of the child until "READY", end of output or the deadline.
std::vector<std::string> ReadStartLines(int fd)
{
    std::vector<std::string> lines;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline)
    {
        pollfd entry{fd, POLLIN, 0};
        // Polls in 200 ms steps so the 20 s deadline is checked even while the child prints
        // nothing; poll errors also just retry.
        if (poll(&entry, 1, 200) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // Zero bytes means the child closed its stdout or exited.
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos)
        {
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            // Returns at READY, so any output after it is not read here.
            if (lines.back() == "READY")
                return lines;
        }
    }
    return lines;
}

std::string CertificateBaseName(TestCertificate certificate)
{
    switch (certificate)
    {
    case TestCertificate::Trusted: return "server";
    case TestCertificate::Expired: return "expired";
    case TestCertificate::SelfSigned: return "selfsigned";
    }
    // Fallback for an enum value outside the listed cases.
    return "server";
}
} // namespace

std::string RecordedRequest::Header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return {};
}

std::string TestServer::ServerScript()
{
    return std::string(UPDATER_TEST_SOURCE_DIR) + "/testserver/server.py";
}

const std::string& TestServer::CertificateFolder()
{
    // Shared by the test programs of one build and renewed daily (the certificates are
    // valid for two days): making them costs more than most tests.
    static const std::string folder = [] {
        // Whole days since the epoch, e.g. 49 hours gives day 2, so the folder name changes once a
        // day.
        const auto days = std::chrono::duration_cast<std::chrono::hours>(
                              std::chrono::system_clock::now().time_since_epoch()).count() / 24;
        const std::string made = std::string(UPDATER_TEST_BINARY_DIR) + "/test-certs-" + std::to_string(days);
        if (boost::filesystem::exists(made + "/ca.pem"))
            return made;
        // The certificates are made in a folder named with this process id, so concurrent test
        // programs never write into the same one, and are then renamed into place.
        const std::string fresh = made + ".new-" + std::to_string(getpid());
        int fd = -1;
        const pid_t pid = StartChild({"python3", ServerScript(), "--make-certs", fresh}, fd);
        // The certificate run's output is not needed, so the read end is closed at once.
        close(fd);
        if (WaitForExit(pid) != 0)
            throw std::runtime_error("making the test certificates failed");
        // Another test program may have won the race; its certificates are as good.
        boost::system::error_code error;
        // If the rename fails, this process's copy is deleted and the folder already in place is
        // used.
        boost::filesystem::rename(fresh, made, error);
        if (error)
            boost::filesystem::remove_all(fresh, error);
        return made;
    }();
    return folder;
}

std::string TestServer::TestCaFile()
{
    return CertificateFolder() + "/ca.pem";
}

void TestServer::TrustTestCa()
{
    setenv("SSL_CERT_FILE", TestCaFile().c_str(), 1);
}

TestServer::TestServer(std::string servedRoot, TestServerOptions options) : root(std::move(servedRoot))
{
    logFile = (work / "requests.jsonl").string();

    // Port 0 lets the server choose free ports, which it reports on "PORT n" and "TLSPORT n"
    // lines.
    std::vector<std::string> arguments{"python3", ServerScript(), "--root", root, "--port", "0", "--log", logFile, "--quiet"};
    if (options.tls)
    {
        const std::string base = CertificateFolder() + "/" + CertificateBaseName(options.certificate);
        // The certificate and key are base plus ".pem" and ".key", e.g. expired.pem and
        // expired.key.
        arguments.insert(arguments.end(), {"--tls-port", "0", "--cert", base + ".pem", "--key", base + ".key"});
    }
    arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());

    int fd = -1;
    child = StartChild(arguments, fd);
    const auto lines = ReadStartLines(fd);
    close(fd);
    for (const auto& line : lines)
    {
        std::istringstream words(line);
        std::string word;
        int value = 0;
        // Lines that are not a known word followed by a number are ignored.
        words >> word >> value;
        if (word == "PORT")
            port = value;
        else if (word == "TLSPORT")
            tlsPort = value;
    }
    // On failure the child is killed and reaped before the throw, because the destructor does not
    // run when a constructor throws.
    if (port == 0 || (options.tls && tlsPort == 0))
    {
        kill(child, SIGKILL);
        WaitForExit(child);
        throw std::runtime_error("the test server did not start");
    }
}

TestServer::~TestServer()
{
    if (child > 0)
    {
        // Stops and reaps the server before the members, including the scratch folder holding the
        // log, are destroyed.
        kill(child, SIGTERM);
        WaitForExit(child);
    }
}

std::string TestServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string TestServer::TlsBaseUrl() const
{
    return "https://127.0.0.1:" + std::to_string(tlsPort);
}

std::vector<RecordedRequest> TestServer::Requests() const
{
    std::vector<RecordedRequest> requests;
    std::ifstream log(logFile);
    std::string line;
    while (std::getline(log, line))
    {
        // Blank lines are skipped; read_json throws on a malformed line, which fails the calling
        // test.
        if (line.empty())
            continue;
        std::istringstream json(line);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(json, tree);
        RecordedRequest request;
        request.method = tree.get<std::string>("method", "");
        request.target = tree.get<std::string>("target", "");
        request.path = tree.get<std::string>("path", "");
        // Missing fields fall back to empty text, 0 or false.
        request.connection = tree.get<int>("conn", 0);
        request.tls = tree.get<bool>("tls", false);
        if (const auto headers = tree.get_child_optional("headers"))
            for (const auto& [name, value] : *headers)
                request.headers[name] = value.data();
        requests.push_back(std::move(request));
    }
    return requests;
}

void TestServer::ClearRequests()
{
    // Opening the file for writing with trunc empties the log; the temporary stream closes again
    // at once.
    std::ofstream(logFile, std::ios::trunc);
}
} // namespace Norvale::Testing
