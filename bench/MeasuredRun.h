// A whole program run by a benchmark: timed, with its own peak memory and
// that of its whole process tree (a shell pipeline's processes at once).
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct TMeasuredRun {
    double Seconds = 0;
    long PeakKiB = 0;     // the program's own VmHWM
    long TreePeakKiB = 0; // the largest sum of VmRSS over it and its descendants seen at once
    int Status = -1;      // exit status, -1 when it did not exit
};

// A field of /proc/PID/status in kB; 0 when the process is gone.
inline long ProcStatusKiB(pid_t pid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray k = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(k))
            return line.mid(k.size()).trimmed().split(' ').first().toLong();
    return 0;
}

// The process and its descendants alive now.
inline void ProcessTree(pid_t pid, std::vector<pid_t>& out)
{
    out.push_back(pid);
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + '/' + tid + QStringLiteral("/children"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : f.readAll().split(' '))
            if (const pid_t c = pid_t(child.trimmed().toInt()); c > 0)
                ProcessTree(c, out);
    }
}

// Runs the program with this environment, standard input, output and error
// on /dev/null, and samples its memory every 2 ms until it ends. The peak
// comes from the program's own VmHWM: wait4's ru_maxrss would also count this
// process's size, which a spawned child carries until its exec.
inline TMeasuredRun RunMeasured(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    std::vector<QByteArray> a{QFile::encodeName(program)};
    for (const QString& s : args)
        a.push_back(s.toLocal8Bit());
    std::vector<QByteArray> e;
    for (const QString& k : env.keys())
        e.push_back((k + '=' + env.value(k)).toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (QByteArray& s : e)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    TMeasuredRun r;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned)
        return r;
    int status = 0;
    std::vector<pid_t> tree;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        r.PeakKiB = std::max(r.PeakKiB, ProcStatusKiB(pid, "VmHWM"));
        tree.clear();
        ProcessTree(pid, tree);
        long sum = 0;
        for (const pid_t p : tree)
            sum += ProcStatusKiB(p, "VmRSS");
        r.TreePeakKiB = std::max({r.TreePeakKiB, sum, r.PeakKiB});
        usleep(2000);
    }
    r.Seconds = clock.nsecsElapsed() / 1e9;
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
