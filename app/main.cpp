#include "app/Desktop.h"

int main(int argc, char** argv) {
    return oskeltra::Desktop::main(argc, argv);
}
