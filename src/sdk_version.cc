// Anchors the shared library; the exports themselves live in src/api.
namespace qx {
extern const char kSdkVersionText[] = "5.3.2";
}
