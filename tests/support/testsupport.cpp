/*
 * Starts programs from the build's binary directory as child processes and collects what they
 * print, and gives tests scratch directories, whole-file reads and writes, and lookups of sample
 * files and commands. runprogram forks and execs the program with its standard input, output and
 * error on pipes, then one poll loop feeds the input and drains both outputs until all three are
 * done, and only then reaps the child. tempdir hands out a new numbered subdirectory of one root
 * per call; the root is made on the first call and removed with everything in it when the process
 * exits.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string programpath(const std::string& program)
{
    return std::string(LUMORA_BIN_DIR) + "/" + program;
}

RunResult runprogram(const std::vector<std::string>& argv, const std::string& input,
                     const std::string& workdir)
{
    if (argv.empty())
        throw std::invalid_argument("runprogram: empty argument vector");
    // A bare name is looked up in the binary directory; anything with a slash, such as "/bin/sh",
    // is run as given.
    std::string path = argv[0].find('/') == std::string::npos ? programpath(argv[0]) : argv[0];

    int inpipe[2], outpipe[2], errpipe[2];
    if (pipe(inpipe) != 0 || pipe(outpipe) != 0 || pipe(errpipe) != 0)
        throw std::runtime_error("runprogram: pipe failed");

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("runprogram: fork failed");
    // In the child all six pipe ends are closed after dup2, so each pipe is held only by its
    // intended user; exit status 126 marks a failed chdir and 127 a failed exec.
    if (pid == 0) {
        dup2(inpipe[0], 0);
        dup2(outpipe[1], 1);
        dup2(errpipe[1], 2);
        for (int fd : {inpipe[0], inpipe[1], outpipe[0], outpipe[1], errpipe[0], errpipe[1]})
            close(fd);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args[0] = const_cast<char*>(path.c_str());
        args.push_back(nullptr);
        execv(path.c_str(), args.data());
        _exit(127);
    }
    // Without closing the child's ends here, the parent would hold the write ends of the output
    // pipes and never read end of file.
    close(inpipe[0]);
    close(outpipe[1]);
    close(errpipe[1]);
    // A child that exits without reading all its input makes write fail with EPIPE instead of
    // killing the test; that error closes the input below.
    signal(SIGPIPE, SIG_IGN);

    RunResult result;
    size_t written = 0;
    int infd = inpipe[1];
    // Empty input closes standard input at once so the child sees end of file; otherwise it is
    // nonblocking, so a child blocked writing a full output pipe cannot deadlock the parent on a
    // big input.
    if (input.empty()) {
        close(infd);
        infd = -1;
    } else {
        fcntl(infd, F_SETFL, O_NONBLOCK);
    }
    bool outopen = true, erropen = true;
    char buffer[65536];
    // POLLHUP and POLLERR count as readable so the last data is read; a read of 0 or an error
    // marks that pipe done.
    while (outopen || erropen || infd >= 0) {
        pollfd fds[3];
        int n = 0;
        int outindex = -1, errindex = -1, inindex = -1;
        if (outopen) {
            outindex = n;
            fds[n++] = {outpipe[0], POLLIN, 0};
        }
        if (erropen) {
            errindex = n;
            fds[n++] = {errpipe[0], POLLIN, 0};
        }
        if (infd >= 0) {
            inindex = n;
            fds[n++] = {infd, POLLOUT, 0};
        }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (outindex >= 0 && (fds[outindex].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = read(outpipe[0], buffer, sizeof buffer);
            if (got > 0)
                result.out.append(buffer, static_cast<size_t>(got));
            else
                outopen = false;
        }
        if (errindex >= 0 && (fds[errindex].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = read(errpipe[0], buffer, sizeof buffer);
            if (got > 0)
                result.err.append(buffer, static_cast<size_t>(got));
            else
                erropen = false;
        }
        if (inindex >= 0 && (fds[inindex].revents & (POLLOUT | POLLHUP | POLLERR))) {
            // For a 100000-byte input and a pipe that takes 65536, the first write leaves written
            // at 65536 and the next POLLOUT writes the rest, after which the end is closed.
            ssize_t put = write(infd, input.data() + written, input.size() - written);
            if (put > 0)
                written += static_cast<size_t>(put);
            if (put < 0 && errno != EAGAIN) {
                close(infd);
                infd = -1;
            } else if (written == input.size()) {
                close(infd);
                infd = -1;
            }
        }
    }
    close(outpipe[0]);
    close(errpipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal becomes 128 plus its number, so SIGSEGV (11) gives 139, as a shell reports
    // it.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

namespace {
struct TempRoot {
    std::string path;
    TempRoot()
    {
        std::string pattern = (fs::temp_directory_path() / "lumoratest.XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkdtemp fills the X's in place, which is why the pattern is copied into a writable
        // buffer.
        if (!mkdtemp(name.data()))
            throw std::runtime_error("tempdir: mkdtemp failed");
        path = name.data();
    }
    ~TempRoot()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};
}  // namespace

std::string tempdir()
{
    // The counter makes each call's directory new: "1", then "2", and so on under the same root.
    static TempRoot root;
    static int counter = 0;
    std::string dir = root.path + "/" + std::to_string(++counter);
    fs::create_directories(dir);
    return dir;
}

std::string readfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("readfile: cannot open " + path);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void writefile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Checked after the write, so a file that would not open and a write that failed both throw.
    if (!out)
        throw std::runtime_error("writefile: cannot write " + path);
}

bool fileexists(const std::string& path)
{
    std::error_code ignored;
    return fs::exists(path, ignored);
}

std::optional<std::string> samplefile(const std::string& name)
{
    std::string path = std::string(LUMORA_SHARED_DIR) + "/samples/" + name;
    if (fileexists(path))
        return path;
    return std::nullopt;
}

std::optional<std::string> findcommand(const std::string& name)
{
    const char* pathvar = std::getenv("PATH");
    if (!pathvar)
        return std::nullopt;
    std::stringstream dirs(pathvar);
    std::string dir;
    // PATH entries are tried in order and the first executable match wins.
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}
