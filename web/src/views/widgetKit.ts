// The parts of the widget kit that the views use, each with its own styles:
// the bundle carries nothing else of the kit. A view that takes up another
// part adds it here, or to the later parts when the first cards do not need it.
// Each part from its own module: the kit's index keeps every part in the bundle.
import { ElIcon } from 'element-plus/es/components/icon/index.mjs'
import { ElInfiniteScroll } from 'element-plus/es/components/infinite-scroll/index.mjs'
// Every part's styles, the later parts' too: the page's one style sheet keeps its order.
import 'element-plus/es/components/button/style/css'
import 'element-plus/es/components/dialog/style/css'
import 'element-plus/es/components/dropdown/style/css'
import 'element-plus/es/components/dropdown-item/style/css'
import 'element-plus/es/components/dropdown-menu/style/css'
import 'element-plus/es/components/icon/style/css'
import 'element-plus/es/components/infinite-scroll/style/css'
import 'element-plus/es/components/tab-pane/style/css'
import 'element-plus/es/components/tabs/style/css'
import 'element-plus/es/components/tooltip/style/css'
// Called by the views themselves (ElMessage, ElNotification).
import 'element-plus/es/components/message/style/css'
import 'element-plus/es/components/notification/style/css'
import type { App } from 'vue'
import { completeKit, registerParts } from './kitLoading'

export const widgetKit = {
  install(app: App): void {
    registerParts(app, [ElIcon])
    app.use(ElInfiniteScroll)
    // The rest is read and registered after the first mounting, while the catalogue's first
    // search waits out its delay: the page's script before the first cards is that much shorter.
    void completeKit(app)
  },
}
