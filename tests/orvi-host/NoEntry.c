/* A shared library that loads but is no plugin: it lacks GetClassObject. */
int OrviNotAPlugin(void);
int OrviNotAPlugin(void) {
    return 0;
}
