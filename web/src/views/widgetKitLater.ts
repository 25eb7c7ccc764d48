// The widget kit's parts that no view needs for the first cards (their styles are
// in widgetKit's).
import { ElButton } from 'element-plus/es/components/button/index.mjs'
import { ElDialog } from 'element-plus/es/components/dialog/index.mjs'
import { ElDropdown, ElDropdownItem, ElDropdownMenu } from 'element-plus/es/components/dropdown/index.mjs'
import { ElTabPane, ElTabs } from 'element-plus/es/components/tabs/index.mjs'
import { ElTooltip } from 'element-plus/es/components/tooltip/index.mjs'
import type { App, Component } from 'vue'
import { registerParts } from './kitLoading'

export const laterParts: Component[] = [
  ElButton,
  ElDialog,
  ElDropdown,
  ElDropdownItem,
  ElDropdownMenu,
  ElTabPane,
  ElTabs,
  ElTooltip,
]

/** For views mounted on their own (tests): the later parts at once. */
export const widgetKitLater = {
  install(app: App): void {
    registerParts(app, laterParts)
  },
}
