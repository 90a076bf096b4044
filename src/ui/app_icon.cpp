#include "ui/app_icon.h"

// Resources of a static library are registered by name outside any namespace.
static void register_icon_resource() {
    Q_INIT_RESOURCE(kestrovan);
}

namespace kv::ui {

QIcon load_window_icon() {
    register_icon_resource();
    return QIcon(QStringLiteral(":/kestrovan/kestrovan.png"));
}

}  // namespace kv::ui
