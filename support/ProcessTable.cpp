/*
 * Scans /proc to tell which processes still run and whether their threads are stopped or asleep.
 * pidsMentioning() builds on processesMentioning(), which in turn asks alive() about each match.
 * The state checks read stat files and look at the letter after the command name. Each answer is a
 * snapshot, since processes and threads may come and go during a scan.
 */
#include "ProcessTable.h"

#include "Process.h"

#include <algorithm>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace greeting
{

std::vector<std::string>
processesMentioning(const std::string& text)
{
    std::vector<std::string> found;
    const std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    for(dirent* e = proc ? readdir(proc) : nullptr; e; e = readdir(proc))
    {
        if(!std::isdigit(static_cast<unsigned char>(e->d_name[0])) || e->d_name == self)
        {
            continue;
        }
        const std::string dir = std::string("/proc/") + e->d_name;
        std::string cmdline = readFile(dir + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        // The environment keeps its NUL separators, so text can span several arguments but not
        // several variables. alive() drops zombies.
        if((cmdline + readFile(dir + "/environ")).find(text) != std::string::npos && alive(std::stoi(e->d_name)))
        {
            found.push_back(std::string(e->d_name) + ": " + cmdline);
        }
    }
    if(proc)
    {
        closedir(proc);
    }
    return found;
}

std::vector<int>
pidsMentioning(const std::string& text)
{
    std::vector<int> pids;
    for(const auto& p : processesMentioning(text))
    {
        // stoi stops at the colon: "42: sleep 5" gives 42.
        pids.push_back(std::stoi(p));
    }
    return pids;
}

bool
alive(int pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold some, so only the last one ends
    // it: "42 (a) b) Z 1" is a zombie.
    const auto end = stat.rfind(')');
    return end != std::string::npos && stat.compare(end, 3, ") Z") != 0;
}

bool
frozen(int pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    int threads = 0;
    bool stopped = true;
    for(dirent* e = dir ? readdir(dir) : nullptr; e; e = readdir(dir))
    {
        if(!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
        {
            continue;
        }
        const std::string stat = readFile(tasks + "/" + e->d_name + "/stat");
        const auto end = stat.rfind(')');
        ++threads;
        // A thread that ends before its stat is read yields an empty text, which counts as not
        // stopped.
        stopped = stopped && end != std::string::npos && stat.compare(end, 3, ") T") == 0;
    }
    if(dir)
    {
        closedir(dir);
    }
    // Without the count, a process that is gone would pass as frozen, because stopped starts out
    // true.
    return threads > 0 && stopped;
}

bool
othersAsleep()
{
    // The thread id, not the process id, because the caller need not be the main thread.
    const std::string self = std::to_string(syscall(SYS_gettid));
    DIR* dir = opendir("/proc/self/task");
    bool asleep = true;
    for(dirent* e = dir ? readdir(dir) : nullptr; e; e = readdir(dir))
    {
        if(!std::isdigit(static_cast<unsigned char>(e->d_name[0])) || e->d_name == self)
        {
            continue;
        }
        const std::string stat = readFile(std::string("/proc/self/task/") + e->d_name + "/stat");
        const auto end = stat.rfind(')');
        asleep = asleep && end != std::string::npos && stat.compare(end, 3, ") S") == 0;
    }
    if(dir)
    {
        closedir(dir);
    }
    return asleep;
}

}
