// Keeps the kit library non-empty until its classes land.
namespace TqEarthUtil { int kitLibraryLoaded = 1; }
