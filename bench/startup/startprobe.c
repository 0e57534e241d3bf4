/* Starts one program on the current X display and times what it shows.
 *
 *   startprobe waittray TIMEOUT_MS
 *       waits until a system tray host owns _NET_SYSTEM_TRAY_S<screen>.
 *   startprobe dock|map|exit TIMEOUT_MS SAMPLE_MS -- PROGRAM [ARGS...]
 *       forks, notes the time, execs PROGRAM and waits for the event:
 *       dock  a window of the display is reparented away from the root window
 *             (the tray host took an icon in);
 *       map   a top-level window is mapped (no window manager: mapping is
 *             showing);
 *       exit  the program ends by itself.
 *       With SAMPLE_MS > 0 the program's resident memory, threads and mapped
 *       shared objects are read that many milliseconds after exec, then it is
 *       asked to end (SIGTERM) and waited for.
 *
 * Prints one line: ms=<exec to event> rss_kb=<n> sos=<n> threads=<n> status=<n>
 * Nothing else may create windows on the display while it runs.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static long statusField(pid_t pid, const char *name)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t len = strlen(name);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, name, len) == 0 && line[len] == ':') {
            value = strtol(line + len + 1, NULL, 10);
            break;
        }
    }
    fclose(f);
    return value;
}

static int isSharedObject(const char *path)
{
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    const char *so = strstr(base, ".so");
    return so && (so[3] == '\0' || so[3] == '.');
}

/* Distinct shared object files in the process's address space. */
static long sharedObjects(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/maps", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    char **seen = NULL;
    long count = 0, capacity = 0;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        char *file = strchr(line, '/');
        if (!file)
            continue;
        file[strcspn(file, "\n")] = '\0';
        if (!isSharedObject(file))
            continue;
        int known = 0;
        for (long i = 0; i < count && !known; ++i)
            known = strcmp(seen[i], file) == 0;
        if (known)
            continue;
        if (count == capacity) {
            capacity = capacity ? capacity * 2 : 64;
            seen = realloc(seen, (size_t)capacity * sizeof *seen);
        }
        seen[count++] = strdup(file);
    }
    fclose(f);
    for (long i = 0; i < count; ++i)
        free(seen[i]);
    free(seen);
    return count;
}

static int waitTray(Display *dpy, double timeoutMs)
{
    char name[64];
    snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(dpy));
    const Atom selection = XInternAtom(dpy, name, False);
    const double end = nowMs() + timeoutMs;
    while (nowMs() < end) {
        if (XGetSelectionOwner(dpy, selection) != None)
            return 0;
        usleep(20000);
    }
    fprintf(stderr, "startprobe: no tray host owns %s\n", name);
    return 1;
}

static void endChild(pid_t pid, int *status)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, status, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: startprobe waittray|dock|map|exit TIMEOUT_MS [SAMPLE_MS -- PROGRAM ARGS...]\n");
        return 2;
    }
    const char *mode = argv[1];
    const double timeoutMs = atof(argv[2]);
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "startprobe: cannot open the display\n");
        return 2;
    }
    if (strcmp(mode, "waittray") == 0)
        return waitTray(dpy, timeoutMs);
    if (argc < 6 || strcmp(argv[4], "--") != 0) {
        fprintf(stderr, "startprobe: missing SAMPLE_MS -- PROGRAM\n");
        return 2;
    }
    const int dock = strcmp(mode, "dock") == 0;
    const int map = strcmp(mode, "map") == 0;
    const int exitMode = strcmp(mode, "exit") == 0;
    if (!dock && !map && !exitMode) {
        fprintf(stderr, "startprobe: unknown mode %s\n", mode);
        return 2;
    }
    const double sampleMs = atof(argv[3]);
    char **program = argv + 5;

    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    const double started = nowMs();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        close(ConnectionNumber(dpy));
        execvp(program[0], program);
        perror(program[0]);
        _exit(127);
    }

    double eventMs = -1;
    int status = 0, exited = 0;
    const double deadline = started + timeoutMs;
    while (eventMs < 0 && nowMs() < deadline) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (eventMs >= 0)
                continue;
            if (dock && ev.type == ReparentNotify && ev.xreparent.event == root && ev.xreparent.parent != root)
                eventMs = nowMs() - started;
            else if (map && ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect)
                eventMs = nowMs() - started;
        }
        if (eventMs >= 0)
            break;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = 1;
            if (exitMode)
                eventMs = nowMs() - started;
            break;
        }
        struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, 1);
    }
    if (eventMs < 0) {
        if (!exited)
            endChild(pid, &status);
        fprintf(stderr, "startprobe: %s: no %s within %.0f ms (status %d)\n", program[0], mode, timeoutMs, status);
        return 1;
    }

    long rss = -1, sos = -1, threads = -1;
    if (sampleMs > 0 && !exited) {
        const double at = started + sampleMs;
        while (nowMs() < at) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                fprintf(stderr, "startprobe: %s ended before the sample (status %d)\n", program[0], status);
                return 1;
            }
            usleep(5000);
        }
        rss = statusField(pid, "VmRSS");
        threads = statusField(pid, "Threads");
        sos = sharedObjects(pid);
    }
    if (!exited)
        endChild(pid, &status);
    printf("ms=%.2f rss_kb=%ld sos=%ld threads=%ld status=%d\n", eventMs, rss, sos, threads,
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    XCloseDisplay(dpy);
    return 0;
}
