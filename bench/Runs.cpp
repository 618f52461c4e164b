#include "bench/Runs.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

harness::Child spawn(const std::vector<std::string> &args, const std::string &in,
                     const std::string &out, const std::string &cwd,
                     const std::vector<std::string> &env) {
    std::vector<char *> argv(args.size() + 1, nullptr);
    std::transform(args.begin(), args.end(), argv.begin(),
                   [](const std::string &arg) { return const_cast<char *>(arg.c_str()); });
    std::vector<char *> envp;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        envp.push_back(*variable);
    }
    std::transform(env.begin(), env.end(), std::back_inserter(envp),
                   [](const std::string &variable) { return const_cast<char *>(variable.c_str()); });
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
    }
    return harness::Child(pid);
}

Exit collect(harness::Child &child) {
    int status = 0;
    rusage usage{};
    ::wait4(child.pid, &status, 0, &usage);
    child.pid = -1;
    Exit e;
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    e.maxRssKb = usage.ru_maxrss;
    return e;
}

namespace {

// Milliseconds since t.
double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

Exit timed(const std::vector<std::string> &args, const std::string &in, const std::string &out,
           const std::string &cwd) {
    auto start = std::chrono::steady_clock::now();
    harness::Child child = spawn(args, in, out, cwd);
    Exit e = collect(child);
    e.milliseconds = since(start);
    return e;
}

[[noreturn]] void fail(const std::string &why) {
    throw std::runtime_error(why);
}

Exchange exchangeOnce(const std::string &server, const std::string &client, int n,
                      const harness::TempDir &dir, const std::string &expected,
                      const std::string &label, const std::vector<std::string> &clientEnv) {
    const std::string typed = dir.file("typed" + std::to_string(n));
    if (!harness::fileExists(typed)) {
        harness::writeFile(typed, std::to_string(n) + "\n");
    }
    ::unlink(dir.file("numeros_ordenados.txt").c_str());
    auto serverStart = std::chrono::steady_clock::now();
    harness::Child running = spawn({server, std::to_string(n)}, "/dev/null", "/dev/null", dir.path());
    if (!harness::waitListening(5000, n, std::chrono::seconds(20))) {
        fail(label + ": server " + std::to_string(n) + " is not listening");
    }
    Exchange x;
    const double listening = since(serverStart);
    auto start = std::chrono::steady_clock::now();
    harness::Child c = spawn({client}, typed, "/dev/null", dir.path(), clientEnv);
    x.client = collect(c);
    x.client.milliseconds = since(start);
    x.server = collect(running);
    x.pairMilliseconds = listening + since(start);
    if (x.client.status != 0 || x.server.status != 0) {
        fail(label + ": client status " + std::to_string(x.client.status) + ", server status " +
             std::to_string(x.server.status));
    }
    if (harness::readFile(dir.file("numeros_ordenados.txt")) != expected) {
        fail(label + ": the result is not the input sorted");
    }
    return x;
}

double Series::median() const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
}

double Series::min() const { return *std::min_element(ms.begin(), ms.end()); }

double Series::max() const { return *std::max_element(ms.begin(), ms.end()); }

int runOrReport(int (*body)(int, char **), int argc, char **argv) {
    try {
        return body(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "bench: " << e.what() << "\n";
        return 1;
    }
}

} // namespace bench
