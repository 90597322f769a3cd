// The boardsim program itself: started as a process, reached over its pseudo-terminal with
// plain POSIX calls, as a PC program would.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A temporary directory for links, images and dumps, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "boardsim-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    std::string Path() const { return path_.string(); }

private:
    fs::path path_;
};

class Program {
public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), BOARDSIM_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        EXPECT_EQ(::pipe(out), 0);
        EXPECT_EQ(::pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // The first line on standard output, or nothing within the time-out.
    std::optional<std::string> FirstLine(int timeoutMs) {
        std::string line;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd pfd{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char c;
            if (::read(out_, &c, 1) != 1) return std::nullopt;
            line += c;
        }
        line.pop_back();
        return line;
    }

    // Exit code after a normal exit, nothing when still running after the time-out. The
    // child's end of the stderr pipe closes when it exits, so waiting for that blocks in poll.
    std::optional<int> Wait(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!status_ && !stderrClosed_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd pfd{err_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[512];
            const ssize_t n = ::read(err_, buffer, sizeof buffer);
            if (n > 0) {
                stderr_.append(buffer, n);
            } else {
                stderrClosed_ = true;
            }
        }
        if (!status_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
        }
        if (!WIFEXITED(*status_)) return -1;
        return WEXITSTATUS(*status_);
    }

    // Processor time the running program has used so far (Linux: from /proc).
    std::chrono::microseconds Cpu() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the command name, which ends with the last ')': state is field 3,
        // utime and stime are fields 14 and 15.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14) ticks += std::stoll(field);
        }
        return std::chrono::microseconds(ticks * 1'000'000 / ::sysconf(_SC_CLK_TCK));
    }

    // What the program wrote to standard error, once it has exited.
    const std::string& Stderr() const { return stderr_; }

    void Signal(int signal) { ::kill(pid_, signal); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<int> status_;
    std::string stderr_;
    bool stderrClosed_ = false;
};

// The PC end: open the terminal raw, as a serial program would.
class Terminal {
public:
    explicit Terminal(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
        ::tcflush(fd_, TCIOFLUSH);
    }
    ~Terminal() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }

    // Sends one byte and gathers the answer until `terminator` or the time-out.
    std::string Exchange(char command, char terminator, int timeoutMs) {
        if (command != 0) {
            EXPECT_EQ(::write(fd_, &command, 1), 1);
        }
        std::string text;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (text.find(terminator) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd pfd{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[256];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, n);
        }
        return text;
    }

private:
    int fd_ = -1;
};

TEST(Program, ServesTheBoardOnItsTerminalUntilTerminated) {
    TempDir dir;
    const fs::path link = dir / "board";
    Program program({"--generation", "old", "--chip", "4051", "--link", link.string()});
    const auto path = program.FirstLine(5000);
    ASSERT_TRUE(path);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), *path);
    {
        Terminal pc(link.string());
        ASSERT_TRUE(pc.IsOpen());
        const std::string banner = pc.Exchange('\r', '>', 2000);
        EXPECT_NE(banner.find("051"), std::string::npos) << banner;
        EXPECT_EQ(pc.Exchange('p', '>', 2000).substr(1, 2), "41");
    }
    {
        // The PC closes and opens the port again: the board is still there.
        Terminal pc(*path);
        ASSERT_TRUE(pc.IsOpen());
        EXPECT_NE(pc.Exchange('\r', '>', 2000).find("051"), std::string::npos);
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(5000), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the program";
}

TEST(Program, PacedAnswerTakesItsWireTime) {
    Program program({"--baud", "9600", "--chip", "2051"});
    const auto path = program.FirstLine(5000);
    ASSERT_TRUE(path);
    Terminal pc(*path);
    const auto start = Clock::now();
    const std::string banner = pc.Exchange('\r', '>', 2000);
    const auto took = Clock::now() - start;
    ASSERT_EQ(banner, "\r\nVexo Programmer V4 89C2051/4051\r\n>");
    // The CR and 36 answer characters at 10/9600 s each: 38.5 ms on the wire.
    EXPECT_GE(took, std::chrono::microseconds(38'500));
    EXPECT_LT(took, std::chrono::milliseconds(500));
    program.Signal(SIGINT);
    EXPECT_EQ(program.Wait(5000), 0);
}

TEST(Program, PortReopenedAfterAnUnfinishedAnswerStartsClean) {
    Program program({"--chip", "89C55"});
    const auto path = program.FirstLine(5000);
    ASSERT_TRUE(path);
    {
        Terminal pc(*path);
        pc.Exchange('s', 0x11, 2000);
        for (char digit : std::string("20480")) pc.Exchange(digit, 0x11, 2000);
        ASSERT_NE(pc.Exchange('\n', '>', 2000).find("ok"), std::string::npos);
        // 40962 characters: more than the terminal holds while nobody reads. The PC reads
        // the start and goes away.
        EXPECT_EQ(pc.Exchange('r', 'r', 2000).substr(0, 3), "rFF");
    }
    ::usleep(50'000);    // the board fills the terminal and holds back the rest
    Terminal pc(*path);  // opening flushes, as every serial program's open does
    EXPECT_EQ(pc.Exchange('\r', '>', 2000), "\r\nVexo Programmer V4 89C51/52/55\r\n>");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(5000), 0);
}

TEST(Program, WaitsWithoutSpinning) {
    Program program({"--baud", "9600"});
    const auto path = program.FirstLine(5000);
    ASSERT_TRUE(path);
    Terminal pc(*path);
    const auto cpuBefore = program.Cpu();
    const auto start = Clock::now();
    ::usleep(300'000);  // idle: nothing to send
    pc.Exchange('s', 0x11, 2000);
    pc.Exchange('2', 0x11, 2000);
    pc.Exchange('5', 0x11, 2000);
    pc.Exchange('0', 0x11, 2000);
    ASSERT_NE(pc.Exchange('\n', '>', 2000).find("ok"), std::string::npos);
    // 503 characters paced at 9600 baud: about half a second of answer due byte by byte.
    EXPECT_EQ(pc.Exchange('r', '>', 5000).size(), 502u);
    const auto cpu = program.Cpu() - cpuBefore;
    const auto wall = Clock::now() - start;
    EXPECT_GE(wall, std::chrono::milliseconds(800));
    // About 3 %, with or without the sanitizers; a loop that spins while idle or between
    // paced characters takes all the core it can get.
    EXPECT_LT(cpu * 10, wall) << "more than 10 % of a core: it spins";
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(5000), 0);
}

// An answer that never ends, for the programs' robustness: paced at the line's rate, without
// a prompt, until the program is told to stop.
TEST(Program, StreamFaultAnswersWithoutEnd) {
    Program program({"--fault", "stream", "--baud", "9600"});
    const auto path = program.FirstLine(5000);
    ASSERT_TRUE(path);
    Terminal pc(*path);
    const auto start = Clock::now();
    const std::string text = pc.Exchange('\r', '>', 1000);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(950)) << "no prompt ends the wait";
    EXPECT_EQ(text.find('>'), std::string::npos);
    // 960 characters a second at 9600 baud, less what a loaded machine holds back.
    EXPECT_GE(text.size(), 800u);
    EXPECT_LE(text.size(), 980u);
    EXPECT_NE(text.find("Vexo"), std::string::npos) << text.substr(0, 80);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(5000), 0);
}

TEST(Program, ImageInDumpOutAfterEraseAndAtExit) {
    TempDir dir;
    const fs::path image = dir / "in.bin";
    const fs::path dump = dir / "out.bin";
    std::ofstream(image, std::ios::binary) << "\x01\x02\x03";
    Program program({"--chip", "89C51", "--image", image.string(), "--dump", dump.string(), "--log",
                     (dir / "log").string()});
    const auto path = program.FirstLine(5000);
    ASSERT_TRUE(path);
    Terminal pc(*path);
    // The checksum of the three image bytes shows the image was loaded.
    pc.Exchange('s', 0x11, 2000);
    pc.Exchange('3', 0x11, 2000);
    EXPECT_NE(pc.Exchange('\n', '>', 2000).find("ok"), std::string::npos);
    EXPECT_NE(pc.Exchange('c', '>', 2000).find("= FFFA"), std::string::npos);
    EXPECT_FALSE(fs::exists(dump)) << "nothing changed yet";
    // The dump is written before the answer goes out.
    EXPECT_NE(pc.Exchange('e', '>', 2000).find("ok"), std::string::npos);
    std::ifstream in(dump, std::ios::binary);
    const std::string flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(flash.size(), 4096u);
    EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(5000), 0);
    std::ifstream logFile(dir / "log");
    const std::string log((std::istreambuf_iterator<char>(logFile)),
                          std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("PC> 65 'e'"), std::string::npos) << log;
    EXPECT_NE(log.find("<BD 11 XON"), std::string::npos) << log;
}

TEST(Program, DumpThatCannotBeWrittenIsReportedAndTheBoardGoesOn) {
    TempDir dir;
    Program program({"--dump", (dir / "missing" / "out.bin").string()});
    const auto path = program.FirstLine(5000);
    ASSERT_TRUE(path);
    Terminal pc(*path);
    EXPECT_NE(pc.Exchange('e', '>', 2000).find("ok"), std::string::npos);
    EXPECT_NE(pc.Exchange('\r', '>', 2000).find("Vexo"), std::string::npos);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(5000), 0);
    EXPECT_NE(program.Stderr().find("boardsim: cannot write"), std::string::npos)
        << program.Stderr();
}

TEST(Program, RefusesBadOptions) {
    TempDir dir;
    const fs::path big = dir / "big.bin";
    std::ofstream(big, std::ios::binary) << std::string(2049, '\0');
    const std::vector<std::vector<std::string>> cases = {
        {"--chip", "8051"},
        {"--chip"},
        {"--generation", "middle"},
        {"--size", "1000", "--chip", "2051"},
        {"--size", "4096", "--chip", "89C52"},
        {"--size", "-1"},
        {"--baud", "fast"},
        {"--baud=99999999"},
        {"--fault", "crash"},
        {"--fault", "drop"},
        {"--bogus"},
        {"stray"},
        {"--image", (dir / "missing.bin").string()},
        {"--image", big.string(), "--chip", "2051"},
        {"--image", dir.Path(), "--chip", "2051"},  // a directory
        {"--dump="},
    };
    for (const auto& args : cases) {
        Program program(args);
        EXPECT_EQ(program.Wait(5000), 2) << args[0];
        EXPECT_NE(program.Stderr().find("boardsim: "), std::string::npos) << args[0];
        EXPECT_EQ(program.FirstLine(100), std::nullopt) << "no terminal for " << args[0];
    }
}

TEST(Program, HelpListsEveryOption) {
    Program program({"--help"});
    EXPECT_EQ(program.Wait(5000), 0);
    std::string text;
    while (auto line = program.FirstLine(1000)) text += *line + "\n";
    for (const char* option : {"--generation", "--chip", "--size", "--baud", "--image", "--dump",
                               "--fault", "--log", "--link", "no-answer:C", "split:MS", "stream"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

}  // namespace
