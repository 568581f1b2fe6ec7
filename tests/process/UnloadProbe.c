/*
 * A host that leaves without Stop: loads the plugin library, starts it on
 * "vuk" (the configuration comes from ODBCSYSINI and ODBCINI), reads one row
 * of two, so that a cursor is still open, and then either unloads the
 * library or ends the process with it loaded. It links no ODBC library of
 * its own, as a host would not. Or, with vfork-exit, a host whose vfork()
 * child calls exit(), which runs the library's exit handler in the parent's
 * memory: the parent then reads the second row, stops and ends with _exit
 * (the child has run its exit handlers).
 *
 *   orvi-unload-probe LIBRARY LOG-DIRECTORY dlclose|exit|vfork-exit
 *
 * Exit status 0 when the plugin started and returned the rows.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orvi_plugin.h"

int main(int argc, char** argv) {
    void* library;
    void* symbol;
    OrviGetClassObject getClassObject;
    OrviPlugin* plugin;
    char sql[] = "SELECT 'probe' UNION ALL SELECT 'more'";
    char row[] = "                    ";
    if (argc != 4 || (strcmp(argv[3], "dlclose") != 0 && strcmp(argv[3], "exit") != 0 &&
                      strcmp(argv[3], "vfork-exit") != 0)) {
        fputs("usage: orvi-unload-probe LIBRARY LOG-DIRECTORY dlclose|exit|vfork-exit\n", stderr);
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    symbol = dlsym(library, "GetClassObject");
    memcpy(&getClassObject, &symbol, sizeof getClassObject);
    plugin = getClassObject();
    if (plugin->table->Start(plugin, argv[2]) != 1) {
        return 3;
    }
    plugin->table->HandleRequest(plugin, 0, "EXEC", sql);
    plugin->table->HandleRequest(plugin, 0, "FETCH", row);
    if (strcmp(row, "probe") != 0) {
        fprintf(stderr, "row: \"%s\"\n", row);
        return 4;
    }
    if (strcmp(argv[3], "dlclose") == 0) {
        return dlclose(library) == 0 ? 0 : 5;
    }
    if (strcmp(argv[3], "vfork-exit") == 0) {
        int status = 0;
        pid_t child;
        fflush(NULL);
        child = vfork();
        if (child == 0) {
            exit(0);
        }
        if (child < 0 || waitpid(child, &status, 0) != child || status != 0) {
            _exit(6);
        }
        memset(row, ' ', sizeof row - 1);
        plugin->table->HandleRequest(plugin, 0, "FETCH", row);
        if (strcmp(row, "more") != 0) {
            fprintf(stderr, "row after the child: \"%s\"\n", row);
            _exit(7);
        }
        _exit(plugin->table->Stop(plugin) == 1 ? 0 : 8);
    }
    exit(0);
}
