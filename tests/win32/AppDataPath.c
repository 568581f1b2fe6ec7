/*
 * Where libpq for Windows looks for the PostgreSQL password file of the
 * account it runs as: the folder that SHGetFolderPath gives for
 * CSIDL_APPDATA, then postgresql\pgpass.conf. Prints that path.
 */
#include <shlobj.h>
#include <stdio.h>
#include <windows.h>

int main(void) {
    char folder[MAX_PATH];
    if (SHGetFolderPathA(NULL, CSIDL_APPDATA, NULL, 0, folder) != S_OK) {
        fputs("SHGetFolderPath(CSIDL_APPDATA) failed\n", stderr);
        return 1;
    }
    printf("%s\\postgresql\\pgpass.conf\n", folder);
    return 0;
}
