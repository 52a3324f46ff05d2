// Load and unload of the shared library on ELF systems.
namespace {
[[maybe_unused]] int gLibraryEntryPlaceholder = 0;
}
