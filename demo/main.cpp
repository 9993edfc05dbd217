// dq76180bdemo: exercises lib76180B on one selected card.
#include <QApplication>

#include "dq76180bdemo.h"

int main(int argc, char *argv[]) {
    // The icons live in the window library, a static archive: register them
    // by hand, or the linker would leave them out.
    Q_INIT_RESOURCE(res);
    int result = 0;
    {
        QApplication application(argc, argv);
        dq76180bdemo window;
        window.show();
        result = application.exec();
    }
    Q_CLEANUP_RESOURCE(res);
    return result;
}
