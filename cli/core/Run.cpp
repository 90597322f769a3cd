/*
 * Runs one command over one or more boards and turns their results into the table, the JSON lines
 * and the exit code. RunBoards first loads the FILE, then decides which port list each worker
 * searches and reserves file descriptors for them. It then builds one job per search; each job
 * opens a link through the environment, runs a BoardSession and fills its own slot of reports,
 * sharing the loaded input, the output stream and the printer. The jobs are handed to
 * environment.runner. Afterwards, a detect over every listed port keeps only the ports that held a
 * board, and port descriptions are added. Report prints the results and returns the highest exit
 * code.
 */
#include "cli/core/Run.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <sstream>

#include "serial/core/PortLookup.h"

namespace vexoprog {

namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A known size is printed as its number. A chip named but with size 0 shows "2048|4096", the two
// sizes --size accepts. No chip at all gives an empty cell.
std::string SizeText(const BoardInfo& info) {
    if (info.size != 0) return std::to_string(info.size);
    return info.chip.empty() ? "" : "2048|4096";
}

}  // namespace

// Eleven fixed descriptors, plus two per board and one more per board with --trace. Example: three
// boards with --trace need 11 + 3 × 3 = 20.
size_t DescriptorsNeeded(const Options& options, size_t boards) {
    const size_t perBoard = 2 + (options.trace.empty() ? 0 : 1);
    return 3 + 2 + 2 + 4 + boards * perBoard;
}

std::vector<BoardReport> RunBoards(const Options& options, Environment& environment,
                                   ProgressPrinter& printer) {
    // The file first: a file that cannot be written is told at once, before any port opens.
    Input input;
    // An empty stream is passed instead when the environment provides no input.
    std::istringstream none;
    if (auto refused = LoadInput(options, environment.input ? *environment.input : none, input)) {
        // The refusal is shown under a row labelled "vexoprog", and the single report has no port
        // and 0 seconds.
        printer.Error(printer.AddBoard("vexoprog"), refused->result);
        printer.Finish();
        return {BoardReport{{}, *refused, 0}};
    }

    // Without --port one worker searches the system's list, as the downloader does; detect
    // looks at every port, one worker each, and lists every board it finds.
    std::vector<std::vector<std::string>> searches;
    // The system list is asked for only when neither --port nor VEXO_PORT gave a port, and only if
    // the environment can list ports.
    const std::vector<std::string> listed = options.ports.empty() && environment.systemPorts
                                                ? environment.systemPorts()
                                                : std::vector<std::string>{};
    // Only detect with more than one listed port gets one worker per port. With one or no listed
    // ports, a single search gets the whole list, which may be empty.
    const bool listAll =
        options.ports.empty() && options.command == Command::Detect && listed.size() > 1;
    if (listAll)
        for (const std::string& port : listed) searches.push_back({port});
    else if (options.ports.empty())
        searches.push_back(listed);
    else
        for (const std::string& port : options.ports) searches.push_back({port});

    if (environment.reserveDescriptors) {
        const std::string refused =
            environment.reserveDescriptors(DescriptorsNeeded(options, searches.size()));
        // Each search gets its own ExitNoBoard report with the refusal. The port is filled in only
        // when it came from --port.
        if (!refused.empty()) {
            printer.Error(printer.AddBoard("vexoprog"), refused);
            printer.Finish();
            std::vector<BoardReport> reports;
            for (const auto& ports : searches) {
                BoardReport report;
                report.info.port = options.ports.empty() ? "" : ports.front();
                report.outcome = {ExitNoBoard, refused, ""};
                reports.push_back(report);
            }
            return reports;
        }
    }
    std::ostringstream discard;
    // Results written for read - are dropped when the environment gives no output stream.
    std::ostream& output = environment.output ? *environment.output : discard;

    std::vector<BoardReport> reports(searches.size());
    std::vector<size_t> indices;
    for (const auto& ports : searches)
        indices.push_back(printer.AddBoard(options.ports.empty() ? "search" : ports.front()));

    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < searches.size(); ++i) {
        // The job captures by reference. It writes only reports[i], so jobs never write the same
        // report.
        jobs.push_back([&, i] {
            BoardReport& report = reports[i];
            // Set first, so that a job that throws still names its --port.
            report.info.port = options.ports.empty() ? "" : searches[i].front();
            try {
                Link link = environment.link(i, *environment.stop);
                BoardReporter reporter(printer, indices[i], *link.clock);
                const auto start = link.clock->Now();
                BoardSession session(options, searches[i], input, output, *link.port, *link.clock,
                                     *environment.stop, reporter);
                report.outcome = session.Run();
                // The link clock's milliseconds, converted to seconds.
                report.seconds = static_cast<double>((link.clock->Now() - start).count()) / 1000.0;
                // The session's info replaces the preset port only once the session has found a
                // port of its own.
                if (!session.Info().port.empty()) report.info = session.Info();
                // The result names the detail of a mismatch already: once is enough. A port
                // of the list without a board is no failure while others have one.
                if (report.outcome.code != ExitDone && !(listAll && report.outcome.noBoard))
                    printer.Error(indices[i], report.outcome.result);
            } catch (const std::exception& e) {
                // Any exception, whether from opening the link or from the session, becomes a
                // no-board outcome with its message, and seconds stays 0.
                report.outcome = {ExitNoBoard, e.what(), ""};
                printer.Error(indices[i], e.what());
            }
        });
    }
    environment.runner(jobs);
    if (listAll) {
        // Only the ports with something on them; when there is none, one line says so.
        std::vector<BoardReport> found;
        std::string silent;
        for (BoardReport& report : reports) {
            // Reports without a board are dropped, and their results are joined with "; ".
            // Example: two empty ports give "no board on any port: A; B".
            if (!report.outcome.noBoard) {
                found.push_back(std::move(report));
                continue;
            }
            silent += (silent.empty() ? "" : "; ") + report.outcome.result;
        }
        if (found.empty()) {
            BoardReport nothing;
            nothing.outcome = {ExitNoBoard, "no board on any port: " + silent, ""};
            nothing.outcome.noBoard = true;
            // Shown on the first search's row.
            printer.Error(indices.front(), nothing.outcome.result);
            found.push_back(nothing);
        }
        reports = std::move(found);
    }
    printer.Finish();
    // Descriptions come from the system's port information, and only for reports that name a port.
    if (environment.portInfo) {
        const std::vector<serial::PortInfo> system = environment.portInfo();
        for (BoardReport& report : reports) {
            if (!report.info.port.empty())
                report.info.description = serial::PortDescription(report.info.port, system);
        }
    }
    return reports;
}

// Depends on the exit codes being ordered by severity. An empty list counts as no board.
int WorstExitCode(const std::vector<BoardReport>& reports) {
    if (reports.empty()) return ExitNoBoard;
    int worst = ExitDone;
    for (const BoardReport& r : reports) worst = std::max(worst, r.outcome.code);
    return worst;
}

// Each column is padded to its widest cell plus two spaces. Trailing spaces are trimmed, so an
// empty description leaves no padding, and empty port, board and chip cells show "-".
std::string ResultTable(const std::vector<BoardReport>& reports) {
    std::vector<std::vector<std::string>> rows{
        {"PORT", "BOARD", "CHIP", "SIZE", "RESULT", "TIME", "DESCRIPTION"}};
    for (const BoardReport& r : reports) {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", r.seconds);
        rows.push_back({r.info.port.empty() ? "-" : r.info.port,
                        r.info.generation.empty() ? "-" : r.info.generation,
                        r.info.chip.empty() ? "-" : r.info.chip, SizeText(r.info), r.outcome.result,
                        time, r.info.description});
    }
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

// size is a number, 0 when unknown, while the other fields are strings. seconds has three
// decimals.
std::string ResultJson(const BoardReport& r, Command command) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    std::string out = "{\"port\":" + JsonString(r.info.port);
    out += ",\"board\":" + JsonString(r.info.generation);
    out += ",\"part\":" + JsonString(r.info.chip);
    out += ",\"size\":" + std::to_string(r.info.size);
    out += ",\"command\":" + JsonString(CommandName(command));
    out += ",\"exit\":" + std::to_string(r.outcome.code);
    out += ",\"result\":" + JsonString(r.outcome.result);
    out += ",\"chip\":" + JsonString(r.outcome.chip);
    out += ",\"detail\":" + JsonString(r.outcome.detail);
    out += ",\"seconds\":" + std::string(seconds);
    out += ",\"description\":" + JsonString(r.info.description) + "}";
    return out;
}

bool NoBoardAnswered(const std::vector<BoardReport>& reports) {
    return std::any_of(reports.begin(), reports.end(),
                       [](const BoardReport& r) { return r.outcome.noBoard; });
}

// The same layout as the result table, with a serial number shown in the usb:SERIAL form that
// --port accepts.
std::string CandidatePorts(const std::vector<serial::PortInfo>& ports) {
    if (ports.empty()) return "candidate ports: none (a pseudo-terminal needs --port)\n";
    std::vector<std::vector<std::string>> rows;
    for (const auto& port : ports) {
        rows.push_back({port.name, port.description,
                        port.serialNumber.empty() ? "" : "usb:" + port.serialNumber});
    }
    std::vector<size_t> widths(3, 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    std::string out = "candidate ports:\n";
    for (const auto& row : rows) {
        std::string line = "  ";
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        while (line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

// --json outranks --quiet. Otherwise --quiet hides the table for every command but detect. The
// return value is the worst exit code whatever was printed.
int Report(const Options& options, const std::vector<BoardReport>& reports, std::ostream& out) {
    if (options.json) {
        for (const BoardReport& r : reports) out << ResultJson(r, options.command) << "\n";
    } else if (!options.quiet || options.command == Command::Detect) {
        // detect's table is its answer, so --quiet keeps it.
        out << ResultTable(reports);
    }
    out.flush();
    return WorstExitCode(reports);
}

}  // namespace vexoprog
