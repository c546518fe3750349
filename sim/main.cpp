// vexlo-sim: a simulated controller on a pseudo-terminal, for trying the tester without hardware.
#include "SimOptions.h"

int main(int argc, char** argv) {
    return vexlo::SimMain(argc, argv, "vexlo-sim");
}
