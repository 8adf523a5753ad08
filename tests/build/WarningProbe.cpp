// Compiled only by the build's own check, with the flags of the project's code: it holds one
// warning (a member left out of an aggregate's initialiser), which that build must refuse.
struct Probe
{
    int first;
    int second;
};

Probe probe()
{
    return Probe {1};
}
