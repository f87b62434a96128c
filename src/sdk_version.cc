// Anchors the shared library; the exports themselves live in src/api and the version number
// in foundation/sdk_version.h.
