// Writes notes into a store from its own process, one save per note, so that tests can check
// two processes writing one file.
#include "StoreTestModels.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const QString path = args[1];
    const QString prefix = args[2];
    const int count = args[3].toInt();
    try {
        auto container = velliper::test::openNoteStore(path);
        velliper::ModelContext context(container);
        for (int i = 0; i < count; ++i) {
            context.insert(velliper::test::Note::make(prefix + QString::number(i), i));
            context.save();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
