// The parts of the widget kit that the views use, each with its own styles:
// the bundle carries nothing else of the kit. A view that takes up another
// part adds it here.
// Each part from its own module: the kit's index keeps every part in the bundle.
import { ElButton } from 'element-plus/es/components/button/index.mjs'
import { ElDialog } from 'element-plus/es/components/dialog/index.mjs'
import { ElDropdown, ElDropdownItem, ElDropdownMenu } from 'element-plus/es/components/dropdown/index.mjs'
import { ElIcon } from 'element-plus/es/components/icon/index.mjs'
import { ElInfiniteScroll } from 'element-plus/es/components/infinite-scroll/index.mjs'
import { ElTabPane, ElTabs } from 'element-plus/es/components/tabs/index.mjs'
import { ElTooltip } from 'element-plus/es/components/tooltip/index.mjs'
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
import type { App, Component } from 'vue'

const COMPONENTS: Component[] = [ElButton, ElDialog, ElDropdown, ElDropdownItem, ElDropdownMenu, ElIcon, ElTabPane, ElTabs, ElTooltip]

export const widgetKit = {
  install(app: App): void {
    for (const component of COMPONENTS) app.component(component.name!, component)
    app.use(ElInfiniteScroll)
  },
}
