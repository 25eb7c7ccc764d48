// Whether the widget kit's later parts (widgetKitLater) are registered yet; apart from
// widgetKit, whose style imports keep their place in the page's one style sheet.
import { ref, type App, type Component } from 'vue'

/** Whether the later parts (dialogs, menus, tabs, buttons, tooltips) are registered. */
export const kitComplete = ref(false)
let completed: Promise<void> | undefined

/** Resolves once the later parts are registered on the application that installed the kit. */
export function whenKitComplete(): Promise<void> {
  return completed ?? Promise.reject(new Error('Unexpected: the widget kit is not installed.'))
}

/** Registers each part that the application does not have yet. */
export function registerParts(app: App, components: Component[]): void {
  for (const component of components) if (!app.component(component.name!)) app.component(component.name!, component)
}

/** Reads the later parts and registers them on the application. */
export function completeKit(app: App): Promise<void> {
  completed = import('./widgetKitLater').then(({ laterParts }) => {
    registerParts(app, laterParts)
    kitComplete.value = true
  })
  return completed
}
