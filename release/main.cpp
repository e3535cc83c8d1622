// quelmari-release: turns a packaged release into what the website publishes.
#include "ReleaseTool.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return ReleaseTool::run(app.arguments().mid(1));
}
