/*
 * Renders the configuration texts from the workspace and writes them one by one; a file that may
 * not be rewritten or fails to write adds a message, and the loop goes on with the next.
 */
#include "ui/config_io.h"

#include <QSaveFile>

namespace kv::ui {

std::vector<QString> save_config_files(const Workspace& workspace,
                                       const std::filesystem::path& dir) {
    std::vector<QString> messages;
    for (const auto& [file, text] : render_config_files(workspace)) {
        // Drops the last four characters, so "abcd.txt" is checked as "abcd".
        const std::string name = file.substr(0, file.size() - 4);
        const QString path = QString::fromStdString((dir / file).string());
        if (!may_rewrite_config_file(workspace, dir, name)) {
            messages.push_back(path + " is missing, unreadable or read-only; it was left as it is");
            continue;
        }
        QSaveFile out(path);
        const QByteArray bytes = QByteArray::fromStdString(text);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            messages.push_back("could not write " + path + ": " + out.errorString());
    }
    return messages;
}

}  // namespace kv::ui
