#pragma once

namespace oskeltra {

// The process entry: one application object, one delegate, the event loop.
class Desktop {
public:
    static int main(int argc, char** argv);
};

} // namespace oskeltra
