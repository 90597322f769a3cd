// The boardsim program as a child process, for the integration tests and the benchmarks: starts
// it, reads the pseudo-terminal it serves from its first line of output, and stops it again.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace boardsim {

class BoardsimProcess {
public:
    // The program's standard error goes to ours, so that its complaints show.
    BoardsimProcess();
    ~BoardsimProcess();  // stops the program
    BoardsimProcess(const BoardsimProcess&) = delete;
    BoardsimProcess& operator=(const BoardsimProcess&) = delete;

    // Starts `program` with `arguments` and waits up to `timeoutMs` for it to start and, as
    // often, for each piece of its first line. Returns the device path; "" when the program did
    // not start or printed no path, with the reason in Failure().
    std::string Start(const QString& program, const QStringList& arguments, int timeoutMs = 5000);

    const std::string& Path() const { return path_; }
    const std::string& Failure() const { return failure_; }

    // Ends the program at once with SIGKILL; a plain signal, so any thread may pull the plug.
    void Kill() const;
    // Asks the program to end (SIGTERM: it finishes its last dump) and kills it if it has not
    // ended within 3 s. Call it on the thread that started the program.
    void Stop();

private:
    QProcess process_;
    std::string path_;
    std::string failure_;
};

}  // namespace boardsim
