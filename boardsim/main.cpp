// boardsim: a programmer board on a pseudo-terminal, for the programs to open like a real port.
//
// The slave side's path is the first line on standard output. The board answers in real time
// (paced at --baud when asked) until SIGTERM, SIGINT or SIGHUP.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "boardsim/Board.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kRuntimeError = 1;

constexpr char kUsage[] =
    "Usage: boardsim [OPTION]...\n"
    "Serves a simulated programmer board on a pseudo-terminal. The first line printed is the\n"
    "path to open, at 9600 baud 8N1 without flow control. Runs until SIGTERM or SIGINT.\n"
    "\n"
    "  --generation new|old  the downloader's board (new, default) or the uploader's (old)\n"
    "  --chip NAME           89C51, 89LV51, 89C52 (default), 89LV52, 89C55, 89LV55,\n"
    "                        2051 / 89C2051 (2048 bytes), 4051 / 89C4051 (4096 bytes)\n"
    "  --size N              flash size; for the 2051/4051 2048 or 4096\n"
    "  --baud N              pace every character at 10 bit times of N baud; 0 (default)\n"
    "                        answers at once\n"
    "  --image FILE          initial flash contents, raw binary (the rest stays 0xFF)\n"
    "  --dump FILE           write the flash as raw binary after every write, erase and lock,\n"
    "                        and at exit\n"
    "  --fault FAULT         inject a fault; repeat for several:\n"
    "                          silence        never answer\n"
    "                          no-answer:C    ignore command C (a character, CR, LF or a number)\n"
    "                          handshake:K    XOFF instead of XON before write byte K (from 0)\n"
    "                          hex:K          a non-hex character in read byte K (from 0)\n"
    "                          erase:N        the first N erases leave the chip non-blank\n"
    "                          lock           the lock does not take\n"
    "                          checksum       the checksum is off by one\n"
    "                          drop:K         answer nothing after K received bytes\n"
    "                          split:MS       pause MS milliseconds in the middle of text answers\n"
    "  --log FILE            log every byte each way with a timestamp\n"
    "  --link PATH           also make PATH a symbolic link to the pseudo-terminal\n"
    "  --help                show this text\n";

struct Options {
    boardsim::Config config;
    std::string image;
    std::string dump;
    std::string log;
    std::string link;
};

[[noreturn]] void UsageError(const std::string& message) {
    std::fprintf(stderr, "boardsim: %s\nTry 'boardsim --help' for more information.\n",
                 message.c_str());
    std::exit(kUsageError);
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "boardsim: %s\n", message.c_str());
    std::exit(kRuntimeError);
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

uint32_t Unsigned(std::string_view option, std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        UsageError("invalid number for " + std::string(option) + ": '" + std::string(text) + "'");
    }
    return value;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    std::optional<uint32_t> size;
    std::string chipName = "89C52";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != arg.npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        static const std::string_view kWithValue[] = {"--generation", "--chip",  "--size",
                                                      "--baud",       "--image", "--dump",
                                                      "--fault",      "--log",   "--link"};
        bool known = false;
        for (auto option : kWithValue) known = known || name == option;
        if (!known) UsageError("unknown option '" + std::string(arg) + "'");
        if (!value) {
            if (i + 1 >= argc) UsageError("option " + std::string(name) + " needs a value");
            value = argv[++i];
        }
        const std::string text(*value);
        if (name == "--generation") {
            if (text == "new") {
                options.config.generation = boardsim::Generation::New;
            } else if (text == "old") {
                options.config.generation = boardsim::Generation::Old;
            } else {
                UsageError("--generation takes new or old, not '" + text + "'");
            }
        } else if (name == "--chip") {
            if (!boardsim::ChipFromName(text)) UsageError("unknown chip '" + text + "'");
            chipName = text;
        } else if (name == "--size") {
            size = Unsigned(name, text);
        } else if (name == "--baud") {
            options.config.baud = Unsigned(name, text);
        } else if (name == "--fault") {
            const auto fault = boardsim::ParseFault(text);
            if (!fault) UsageError("unknown fault '" + text + "' (see --help)");
            options.config.faults.push_back(*fault);
        } else if (text.empty()) {
            UsageError("option " + std::string(name) + " needs a file name");
        } else if (name == "--image") {
            options.image = text;
        } else if (name == "--dump") {
            options.dump = text;
        } else if (name == "--log") {
            options.log = text;
        } else {
            options.link = text;
        }
    }
    options.config.chip = *boardsim::ChipFromName(chipName);
    const bool named4051 = chipName.find("4051") != std::string::npos;
    options.config.size = size ? *size : (named4051 ? 4096 : 0);
    return options;
}

uint64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

volatile sig_atomic_t stopSignal = 0;
void OnStopSignal(int signal) { stopSignal = signal; }

// Writes the whole buffer to a temporary file beside the target, then renames it over the
// target, so that a reader never sees a half-written dump. Returns the error, empty on success.
std::string WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& data) {
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return SystemError("cannot write " + temp);
    std::string error;
    size_t done = 0;
    while (error.empty() && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? SystemError("cannot write " + temp) : "cannot write " + temp;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (error.empty() && ::fsync(fd) != 0) error = SystemError("cannot write " + temp);
    if (::close(fd) != 0 && error.empty()) error = SystemError("cannot write " + temp);
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = SystemError("cannot replace " + path);
    }
    if (!error.empty()) ::unlink(temp.c_str());
    return error;
}

// The whole of a regular file, at most maxSize bytes; the error text when that fails.
std::string ReadImage(const std::string& path, size_t maxSize, std::vector<uint8_t>& data) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SystemError("cannot read image " + path);
    struct stat st {};
    std::string error;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "image " + path + " is not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > maxSize) {
        error = "image " + path + " holds " + std::to_string(st.st_size) +
                " bytes, more than the chip's " + std::to_string(maxSize);
    } else {
        data.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (error.empty() && done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = SystemError("cannot read image " + path);
            } else {
                done += static_cast<size_t>(n);
            }
        }
    }
    ::close(fd);
    return error;
}

class ByteLog {
public:
    explicit ByteLog(const std::string& path, uint64_t startUs) : startUs_(startUs) {
        if (path.empty()) return;
        file_ = std::fopen(path.c_str(), "w");
        if (!file_) Fail(SystemError("cannot write log " + path));
    }
    ~ByteLog() {
        if (file_) std::fclose(file_);
    }
    ByteLog(const ByteLog&) = delete;
    ByteLog& operator=(const ByteLog&) = delete;

    // One line per byte: seconds since start, direction (PC> from the PC, <BD from the
    // board), the byte in hex and a readable form.
    void Byte(uint64_t atUs, bool fromPc, uint8_t byte) {
        if (!file_) return;
        const uint64_t t = atUs - startUs_;
        char shown[8];
        switch (byte) {
            case 10:
                std::strcpy(shown, "LF");
                break;
            case 13:
                std::strcpy(shown, "CR");
                break;
            case 0x11:
                std::strcpy(shown, "XON");
                break;
            case 0x13:
                std::strcpy(shown, "XOFF");
                break;
            default:
                if (byte >= 32 && byte < 127) {
                    std::snprintf(shown, sizeof shown, "'%c'", byte);
                } else {
                    shown[0] = '\0';
                }
        }
        std::fprintf(
            file_, "%llu.%06llu %s %02X %s\n", static_cast<unsigned long long>(t / 1000000),
            static_cast<unsigned long long>(t % 1000000), fromPc ? "PC>" : "<BD", byte, shown);
    }
    void Note(uint64_t atUs, const std::string& text) {
        if (!file_) return;
        const uint64_t t = atUs - startUs_;
        std::fprintf(file_, "%llu.%06llu -- %s\n", static_cast<unsigned long long>(t / 1000000),
                     static_cast<unsigned long long>(t % 1000000), text.c_str());
    }
    void Flush() {
        if (file_) std::fflush(file_);
    }

private:
    FILE* file_ = nullptr;
    uint64_t startUs_;
};

int OpenSlave(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Raw, so that CR, XON and XOFF pass as data; the PC's own open may set the same again.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

// The symbolic link is replaced atomically if it exists; anything else at that path stays.
void MakeLink(const std::string& link, const std::string& target) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        Fail("--link " + link + " exists and is not a symbolic link");
    }
    const std::string temp = link + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
        Fail(SystemError("cannot make link " + link));
    }
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        const std::string message = SystemError("cannot make link " + link);
        ::unlink(temp.c_str());
        Fail(message);
    }
}

// Removes the link only while it still leads to our terminal: another boardsim may own it now.
void RemoveLink(const std::string& link, const std::string& target) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n >= 0 && std::string(buffer, static_cast<size_t>(n)) == target) ::unlink(link.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);

    std::optional<boardsim::Board> board;
    try {
        board.emplace(options.config);
    } catch (const std::invalid_argument& e) {
        UsageError(e.what());
    }

    if (!options.image.empty()) {
        std::vector<uint8_t> image;
        const std::string error = ReadImage(options.image, board->Flash().size(), image);
        if (!error.empty()) UsageError(error);
        std::copy(image.begin(), image.end(), board->Flash().begin());
    }

    bool dumpDue = false;
    if (!options.dump.empty()) board->SetFlashObserver([&dumpDue] { dumpDue = true; });
    auto dump = [&] {
        if (!dumpDue) return;
        dumpDue = false;
        const std::string error = WriteFileAtomically(options.dump, board->Flash());
        if (!error.empty()) std::fprintf(stderr, "boardsim: %s\n", error.c_str());
    };

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        Fail(SystemError("cannot open a pseudo-terminal"));
    }
    const char* name = ::ptsname(master);
    if (!name) Fail(SystemError("cannot name the pseudo-terminal"));
    const std::string path = name;
    // Our own descriptor on the slave keeps the terminal alive between the PC's opens: with no
    // slave open the master reads EIO and polls as hung up, and the bytes of a PC that opens
    // at once could be lost.
    int slave = OpenSlave(path);
    if (slave < 0) Fail(SystemError("cannot open " + path));
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Packet mode tells us when the PC flushes its input, so that answer bytes still on their
    // way are dropped with what the flush discarded.
    int packetMode = 1;
    if (::ioctl(master, TIOCPKT, &packetMode) != 0) Fail(SystemError("cannot use packet mode"));

    // The stop signals are blocked except while waiting, so none slips between a check of the
    // flag and the wait.
    sigset_t stopSet, waitMask;
    sigemptyset(&stopSet);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSet, s);
    sigprocmask(SIG_BLOCK, &stopSet, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGHUP);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    if (!options.link.empty()) MakeLink(options.link, path);
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

#ifdef __linux__
    // Paced characters should leave when due, not up to the default 50 us slack later: at
    // 9600 baud every handshaked byte waits for one of these wake-ups.
    if (options.config.baud > 0) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    const uint64_t startUs = NowUs();
    ByteLog log(options.log, startUs);
    // Answer bytes that are due on the line but not yet taken by the terminal, which holds
    // only some 18 KB while the PC does not read.
    std::vector<uint8_t> pending;
    size_t pendingAt = 0;
    int exitCode = 0;

    while (!stopSignal) {
        // What the PC sent, and whether it flushed its input, comes first: bytes the board
        // had sent before such a flush must not arrive after it.
        bool hungUp = false;
        for (;;) {
            uint8_t buffer[4097];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) {
                hungUp = true;
                break;
            }
            const uint64_t now = NowUs();
            if (buffer[0] == TIOCPKT_DATA) {
                for (ssize_t i = 1; i < n; ++i) {
                    log.Byte(now, true, buffer[i]);
                    board->Receive(buffer[i], now);
                }
            } else if (buffer[0] & TIOCPKT_FLUSHREAD) {
                if (pendingAt < pending.size()) {
                    log.Note(now,
                             "PC flushed its input: " + std::to_string(pending.size() - pendingAt) +
                                 " answer bytes not delivered");
                }
                pending.clear();
                pendingAt = 0;
            }
        }
        dump();  // before the answer: whoever sees the answer finds the file current

        const uint64_t now = NowUs();
        board->Transmit(now, pending);
        while (pendingAt < pending.size()) {
            const ssize_t n =
                ::write(master, pending.data() + pendingAt, pending.size() - pendingAt);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) log.Byte(now, false, pending[pendingAt + i]);
            pendingAt += static_cast<size_t>(n);
        }
        if (pendingAt == pending.size()) {
            pending.clear();
            pendingAt = 0;
        }
        log.Flush();

        if (hungUp) {
            // Our slave descriptor should prevent this; a PC that hung the line up (vhangup)
            // takes it with it. Open a fresh one and give the line a moment, never spin.
            ::close(slave);
            slave = OpenSlave(path);
            log.Note(NowUs(), "line hung up; terminal reopened");
            const timespec pause{0, 50'000'000};
            ::ppoll(nullptr, 0, &pause, &waitMask);
            continue;
        }

        // Sleep until the PC sends, the terminal has room again, or the next answer byte is
        // due; with nothing to send the wait has no end.
        pollfd pfd{master, POLLIN, 0};
        timespec wait{};
        timespec* timeout = nullptr;
        if (!pending.empty()) {
            pfd.events |= POLLOUT;
        } else if (const auto next = board->NextOutputAtUs()) {
            const uint64_t left = *next > now ? *next - now : 0;
            wait.tv_sec = static_cast<time_t>(left / 1'000'000);
            wait.tv_nsec = static_cast<long>(left % 1'000'000) * 1000;
            timeout = &wait;
        }
        if (::ppoll(&pfd, 1, timeout, &waitMask) < 0 && errno != EINTR) {
            std::fprintf(stderr, "boardsim: %s\n", SystemError("poll").c_str());
            exitCode = kRuntimeError;
            break;
        }
    }

    dumpDue = !options.dump.empty();
    dump();
    log.Flush();
    if (!options.link.empty()) RemoveLink(options.link, path);
    if (slave >= 0) ::close(slave);
    ::close(master);
    return exitCode;
}
